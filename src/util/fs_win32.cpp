#include <windows.h>

#include <algorithm>
#include <string>

#include "util/fs.h"
#include "util/replace_file_win32.h"

namespace velmora::util {
namespace {

IoError from_last_error(DWORD code) {
  IoKind kind = IoKind::Other;
  switch (code) {
    case ERROR_FILE_NOT_FOUND: case ERROR_PATH_NOT_FOUND: kind = IoKind::NotFound; break;
    case ERROR_ACCESS_DENIED: case ERROR_SHARING_VIOLATION: kind = IoKind::PermissionDenied; break;
    case ERROR_ALREADY_EXISTS: case ERROR_FILE_EXISTS: kind = IoKind::AlreadyExists; break;
    default: break;
  }
  return IoError{kind, "os error " + std::to_string(code)};
}

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() { if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  bool close() { HANDLE h = h_; h_ = INVALID_HANDLE_VALUE; return CloseHandle(h) != 0; }

 private:
  HANDLE h_;
};

Result<void, IoError> write_temp(const std::filesystem::path& temp, std::string_view bytes) {
  Handle file(CreateFileW(temp.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return Err{from_last_error(GetLastError())};
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD n = 0;
    if (!WriteFile(file.get(), bytes.data() + done, chunk, &n, nullptr)) {
      return Err{from_last_error(GetLastError())};
    }
    done += n;
  }
  if (!FlushFileBuffers(file.get())) return Err{from_last_error(GetLastError())};
  if (!file.close()) return Err{from_last_error(GetLastError())};
  return {};
}

}  // namespace

unsigned long current_pid() { return GetCurrentProcessId(); }

Result<std::string, IoError> read_file(const std::filesystem::path& path) {
  Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return Err{from_last_error(GetLastError())};
  std::string out;
  char buf[16384];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file.get(), buf, sizeof buf, &n, nullptr)) return Err{from_last_error(GetLastError())};
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

Result<void, IoError> write_file_atomic(const std::filesystem::path& path, std::string_view bytes, FileMode) {
  auto temp = atomic_temp_path(path, current_pid());
  if (!temp) return Err{temp.error()};
  auto written = write_temp(*temp, bytes);
  if (written) {
    if (const DWORD code = replace_file(*temp, path)) written = Err{from_last_error(code)};
  }
  if (!written) DeleteFileW(temp->c_str());
  return written;
}

// A profile's folders are the user's alone by their inherited access list.
Result<void, IoError> make_private_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return Err{IoError{IoKind::Other, ec.message()}};
  return {};
}

Result<void, IoError> make_private_file(const std::filesystem::path& path) {
  Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() != INVALID_HANDLE_VALUE) return {};
  const DWORD code = GetLastError();
  if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) return Err{from_last_error(code)};
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Err{from_last_error(GetLastError())};
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Err{IoError{IoKind::InvalidInput, "a folder is in the way"}};
  return {};
}

}  // namespace velmora::util
