#pragma once
// The little of COM the web view host needs: an owning pointer and the
// callback objects the WebView2 runtime calls back through, and the
// reference counting of every object of ours it holds. mingw's WRL is
// partial, so these stand in for Microsoft::WRL::ComPtr and Callback.
#include <windows.h>
#include <unknwn.h>

#include <atomic>
#include <functional>
#include <utility>

namespace velmora::framework::win32 {

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  // Takes over one reference the caller already holds.
  static ComPtr adopt(T* raw) {
    ComPtr p;
    p.ptr_ = raw;
    return p;
  }
  // Adds a reference of its own.
  static ComPtr share(T* raw) {
    if (raw) raw->AddRef();
    return adopt(raw);
  }
  ComPtr(const ComPtr& other) : ptr_(other.ptr_) {
    if (ptr_) ptr_->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(ptr_, other.ptr_);
    return *this;
  }
  ~ComPtr() { reset(); }

  void reset() {
    if (T* p = std::exchange(ptr_, nullptr)) p->Release();
  }
  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  // For an out parameter: drops what was held first.
  T** put() {
    reset();
    return &ptr_;
  }
  // The same object through another of its interfaces, or empty.
  template <class U>
  ComPtr<U> query(const IID& iid) const {
    ComPtr<U> out;
    if (ptr_) ptr_->QueryInterface(iid, reinterpret_cast<void**>(out.put()));
    return out;
  }

 private:
  T* ptr_ = nullptr;
};

// How many objects of ours COM callers may still hold, in this module: a
// reference the runtime keeps past the host's end shows here.
inline std::atomic<long> live_com_objects{0};

// Reference counting for an object of ours that COM callers hold; it is
// deleted with its last reference.
template <class... Bases>
class RefCounted : public Bases... {
 public:
  RefCounted() { ++live_com_objects; }
  RefCounted(const RefCounted&) = delete;
  RefCounted& operator=(const RefCounted&) = delete;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~RefCounted() { --live_com_objects; }

 private:
  std::atomic<ULONG> refs_{1};
};

// QueryInterface of an object that answers IUnknown and the listed
// interfaces as one interface I.
template <class I, const IID&... Iids>
HRESULT query_as(I* self, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || (IsEqualIID(iid, Iids) || ...)) {
    *out = self;
    self->AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

template <class Interface, const IID& Iid, class Method>
class Callback;

// One object answering a callback interface's single Invoke method with a
// function. It lives as long as the runtime holds a reference to it.
template <class Interface, const IID& Iid, class Owner, class... Args>
class Callback<Interface, Iid, HRESULT (STDMETHODCALLTYPE Owner::*)(Args...)> final : public RefCounted<Interface> {
 public:
  explicit Callback(std::function<HRESULT(Args...)> fn) : fn_(std::move(fn)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return query_as<Interface, Iid>(this, iid, out);
  }
  // An exception must not cross into the runtime.
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    try {
      return fn_(args...);
    } catch (...) {
      return E_UNEXPECTED;
    }
  }

 private:
  std::function<HRESULT(Args...)> fn_;
};

// A new callback object holding one reference, for the caller to hand over.
template <class Interface, const IID& Iid, class Fn>
ComPtr<Interface> callback(Fn fn) {
  using Object = Callback<Interface, Iid, decltype(&Interface::Invoke)>;
  return ComPtr<Interface>::adopt(new Object(std::move(fn)));
}

}  // namespace velmora::framework::win32
