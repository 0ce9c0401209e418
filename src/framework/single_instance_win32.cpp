#include <windows.h>
#include <shellapi.h>

#include <future>
#include <thread>

#include "framework/single_instance.h"
#include "util/wide.h"

namespace velmora::framework::single_instance {

namespace {

constexpr ULONG_PTR kMessageTag = 0x564c4d31;  // "VLM1": a start handed over
constexpr int kAttempts = 5;
constexpr int kFindWindowTries = 100;  // the first instance may still be creating its window
constexpr DWORD kFindWindowPause = 50;
constexpr UINT kSendTimeout = 5000;
constexpr wchar_t kClassName[] = L"VelmoraSingleInstance";

// `code` read right after the call, on the thread that made it.
std::string system_error(const char* what, DWORD code) { return std::string(what) + " failed: " + std::to_string(code); }

// The TOKEN_USER record of a process's user; empty when unknown.
std::string process_user(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::string user(size, '\0');
  if (!size || !GetTokenInformation(token, TokenUser, user.data(), size, &size)) user.clear();
  CloseHandle(token);
  return user;
}

bool window_of_this_user(HWND window) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return false;
  auto theirs = process_user(process);
  CloseHandle(process);
  auto ours = process_user(GetCurrentProcess());
  return !theirs.empty() && !ours.empty() &&
         EqualSid(reinterpret_cast<TOKEN_USER*>(theirs.data())->User.Sid,
                  reinterpret_cast<TOKEN_USER*>(ours.data())->User.Sid);
}

class WindowGuard final : public Guard {
 public:
  WindowGuard(HANDLE mutex, std::wstring title, Callback on_second)
      : mutex_(mutex), title_(std::move(title)), on_second_(std::move(on_second)) {}

  // Starts the listener thread and waits until its window exists; 0 or the
  // error of its creation, read on the thread that created it.
  DWORD open() {
    std::promise<DWORD> created;
    auto error = created.get_future();
    thread_ = std::thread([this, &created] { run(created); });
    return error.get();
  }

  ~WindowGuard() override {
    if (window_) PostMessageW(window_, WM_CLOSE, 0, 0);
    if (thread_.joinable()) thread_.join();
    CloseHandle(mutex_);
  }

 private:
  static LRESULT CALLBACK proc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<WindowGuard*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (msg) {
      case WM_COPYDATA: {
        auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
        if (!self || data->dwData != kMessageTag || data->cbData > kMaxMessage) return FALSE;
        auto launch = decode(std::string_view(static_cast<const char*>(data->lpData), data->cbData));
        if (!launch) return FALSE;
        // Answered before the callback runs, so the second start ends at once.
        ReplyMessage(TRUE);
        if (self->on_second_) self->on_second_(std::move(*launch));
        return TRUE;
      }
      case WM_CLOSE:
        DestroyWindow(window);
        return 0;
      case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, msg, wparam, lparam);
  }

  void run(std::promise<DWORD>& created) {
    WNDCLASSEXW wc{sizeof wc};
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kClassName;
    RegisterClassExW(&wc);  // fails harmlessly when an earlier guard registered it
    HWND window = CreateWindowExW(0, kClassName, title_.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  wc.hInstance, nullptr);
    const DWORD error = window ? 0 : GetLastError();
    if (window) SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    window_ = window;  // before the opener goes on
    created.set_value(window ? 0 : (error ? error : ERROR_INVALID_HANDLE));
    if (!window) return;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }

  HANDLE mutex_;
  std::wstring title_;
  Callback on_second_;
  std::thread thread_;
  HWND window_ = nullptr;
};

enum class HandOver { done, no_window, failed };

HandOver hand_over(const std::wstring& title, const Launch& self, std::string& error) {
  HWND window = nullptr;
  for (int i = 0; i < kFindWindowTries && !window; ++i) {
    window = FindWindowExW(HWND_MESSAGE, nullptr, kClassName, title.c_str());
    if (!window) Sleep(kFindWindowPause);
  }
  if (!window) return HandOver::no_window;
  if (!window_of_this_user(window)) {
    error = "the single-instance window belongs to another user";
    return HandOver::failed;
  }
  // The user just started this process, so it may take the foreground: pass
  // that on, or the first instance's window only flashes in the taskbar.
  DWORD first = 0;
  GetWindowThreadProcessId(window, &first);
  AllowSetForegroundWindow(first);
  std::string message = encode(self);
  COPYDATASTRUCT data{kMessageTag, static_cast<DWORD>(message.size()), message.data()};
  DWORD_PTR answer = FALSE;
  if (!SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG,
                           kSendTimeout, &answer)) {
    // A hung instance, or one running elevated (a lower process may not send to it).
    error = system_error("SendMessageTimeoutW", GetLastError());
    return HandOver::failed;
  }
  if (answer != TRUE) {
    error = "the running instance refused the start";
    return HandOver::failed;
  }
  return HandOver::done;
}

}  // namespace

Outcome start(std::string_view identifier, const Launch& self, Callback on_second) {
  // "Local\": the current logon session's namespace, one instance per user session.
  const std::wstring name = L"Local\\velmora-instance-" + util::to_wide(identifier);
  const std::wstring title = util::to_wide(identifier);
  Outcome out;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    const DWORD created = GetLastError();
    if (!mutex && created != ERROR_ACCESS_DENIED) {
      out.error = system_error("CreateMutexW", created);
      return out;
    }
    if (mutex && created != ERROR_ALREADY_EXISTS) {
      auto guard = std::make_unique<WindowGuard>(mutex, title, std::move(on_second));
      if (const DWORD failed = guard->open()) {
        out.error = system_error("CreateWindowExW", failed);
        return out;
      }
      out.guard = std::move(guard);
      out.error.clear();
      return out;
    }
    // It exists: an instance runs. Access denied means it runs with rights
    // this process lacks (elevated); its window may still take the start.
    if (mutex) CloseHandle(mutex);
    std::string why;
    switch (hand_over(title, self, why)) {
      case HandOver::done:
        out.handed_over = true;
        out.error.clear();
        return out;
      case HandOver::failed:
        out.unreachable = true;
        out.error = mutex ? why : system_error("CreateMutexW", created) + "; " + why;
        return out;
      case HandOver::no_window:
        if (!mutex) {
          out.unreachable = true;
          out.error = system_error("CreateMutexW", created) + "; the running instance has no window";
          return out;
        }
        break;  // the first instance ended meanwhile: try to become it
    }
  }
  out.unreachable = true;
  out.error = "the running instance has no window";
  return out;
}

Launch this_launch(int, char**) {
  Launch l;
  int argc = 0;
  if (wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc)) {
    for (int i = 0; i < argc; ++i) l.args.push_back(util::from_wide(argv[i]));
    LocalFree(argv);
  }
  DWORD size = GetCurrentDirectoryW(0, nullptr);
  std::wstring cwd(size, L'\0');
  DWORD n = size ? GetCurrentDirectoryW(size, cwd.data()) : 0;
  cwd.resize(n < size ? n : 0);
  l.cwd = util::from_wide(cwd);
  return l;
}

}  // namespace velmora::framework::single_instance
