/*
 * Performs the Windows side of the queue image file operations: a durable replace through a
 * temporary file, a stamp of size and last-write time, and a read that follows the file's actual
 * length. write_durably writes, flushes and closes the temporary file before util::replace_file
 * moves it over the target, so sync_folder has nothing left to do. A missing file or folder gives
 * an empty stamp or false rather than an error, and other failures become the system's message for
 * the Win32 error code.
 */
#include "queue/image_file.h"

#include <windows.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "util/replace_file_win32.h"

namespace velmora::queue::image_file {
namespace {

// Win32 error codes belong to the system category, which supplies the Windows message text.
std::string os_text(DWORD err) {
  return std::error_code(static_cast<int>(err), std::system_category()).message();
}

// The system's own text: it becomes the "queue file error: {}" the caller sees.
util::Err<std::string> failure(std::string_view, const std::filesystem::path&, DWORD err) {
  return util::Err{os_text(err)};
}

// Owns one file handle and closes it on destruction unless it is INVALID_HANDLE_VALUE; release
// leaves that value behind so the destructor skips it.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  HANDLE release() { return std::exchange(h_, INVALID_HANDLE_VALUE); }

 private:
  HANDLE h_;
};

// Builds one 64-bit value from two 32-bit halves: high 1 and low 5 give 4294967301.
std::uint64_t joined(DWORD high, DWORD low) { return (static_cast<std::uint64_t>(high) << 32) | low; }

// The write time stays in FILETIME's raw units of 100 nanoseconds since 1601.
FileStamp stamp_of(DWORD size_high, DWORD size_low, const FILETIME& written) {
  return {joined(size_high, size_low),
          static_cast<std::int64_t>(joined(written.dwHighDateTime, written.dwLowDateTime))};
}

}  // namespace

util::Result<void, std::string> write_durably(const std::filesystem::path& temp, const std::filesystem::path& target,
                                               std::span<const std::uint8_t> bytes) {
  // CREATE_ALWAYS truncates an existing temporary file, and share mode 0 keeps any other open out
  // while it is written.
  Handle file(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return failure("create", temp, GetLastError());
  std::size_t done = 0;
  while (done < bytes.size()) {
    // WriteFile takes a DWORD length, so each call is capped at 1 GiB: 3 GiB goes out in three
    // calls, and a short write resumes from done.
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file.get(), bytes.data() + done, chunk, &written, nullptr)) {
      return failure("write", temp, GetLastError());
    }
    done += written;
  }
  if (!FlushFileBuffers(file.get())) return failure("sync", temp, GetLastError());
  if (!CloseHandle(file.release())) return failure("close", temp, GetLastError());
  // A nonzero code from replace_file is the Win32 error of the move.
  if (const DWORD code = util::replace_file(temp, target)) return failure("rename", temp, code);
  return {};
}

// MOVEFILE_WRITE_THROUGH already waited for each rename.
util::Result<void, std::string> sync_folder(const std::filesystem::path&) { return {}; }

util::Result<std::optional<FileStamp>, std::string> stamp(const std::filesystem::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
    DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return std::optional<FileStamp>{};
    return failure("stat", path, err);
  }
  return std::optional(stamp_of(data.nFileSizeHigh, data.nFileSizeLow, data.ftLastWriteTime));
}

util::Result<bool, std::string> read_into(const std::filesystem::path& path, std::vector<std::uint8_t>& out,
                                          FileStamp* stamp) {
  // FILE_SHARE_DELETE lets the file be deleted or renamed while this handle reads it; without
  // FILE_SHARE_WRITE, opens for writing are refused meanwhile.
  Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return false;
    return failure("open", path, err);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) return failure("stat", path, GetLastError());
  const FileStamp before = stamp_of(info.nFileSizeHigh, info.nFileSizeLow, info.ftLastWriteTime);
  if (stamp) *stamp = before;
  out.resize(static_cast<std::size_t>(before.size));
  std::size_t done = 0;
  std::uint8_t extra[4096];
  while (true) {
    // Past the size we were told, read into a side buffer: the file grew meanwhile.
    bool past_end = done == out.size();
    std::uint8_t* into = past_end ? extra : out.data() + done;
    // Reads are capped at 1 GiB for the same DWORD reason; ReadFile reporting 0 bytes marks the
    // end of the file.
    DWORD room = static_cast<DWORD>(past_end ? sizeof extra : std::min<std::size_t>(out.size() - done, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(file.get(), into, room, &got, nullptr)) return failure("read", path, GetLastError());
    if (got == 0) break;
    if (past_end) out.insert(out.end(), extra, extra + got);
    done += got;
  }
  out.resize(done);
  return true;
}

}  // namespace velmora::queue::image_file
