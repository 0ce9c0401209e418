/*
 * Writes, reads and stamps queue image files with POSIX calls. write_durably fills a temporary
 * file, syncs it and renames it over the target, and sync_folder then syncs the directory so the
 * rename itself survives a crash. stamp and read_into treat a missing file as an ordinary outcome,
 * and every other failure becomes the operating system's message text.
 */
#include "queue/image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <system_error>

namespace velmora::queue::image_file {
namespace {

std::string os_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// The system's own text: it becomes the "queue file error: {}" the caller sees.
util::Err<std::string> failure(std::string_view, const std::filesystem::path&, int err) {
  return util::Err{os_text(err)};
}

// Owns one descriptor and closes it on destruction unless it is negative; release hands the
// descriptor out and leaves -1 so the destructor skips it.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Size in bytes and modification time in nanoseconds since the epoch: tv_sec 2 and tv_nsec 5 give
// 2000000005.
FileStamp stamp_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_size),
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

}  // namespace

util::Result<void, std::string> write_durably(const std::filesystem::path& temp, const std::filesystem::path& target,
                                               std::span<const std::uint8_t> bytes) {
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (fd.get() < 0) return failure("create", temp, errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failure("write", temp, errno);
    done += static_cast<std::size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the target name
  // pointing at an incomplete file.
  if (::fsync(fd.get()) != 0) return failure("sync", temp, errno);
  if (::close(fd.release()) != 0) return failure("close", temp, errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) return failure("rename", temp, errno);
  return {};
}

util::Result<void, std::string> sync_folder(const std::filesystem::path& folder) {
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return failure("open", folder, errno);
  // EINVAL is tolerated because file systems that cannot sync a directory report it.
  if (::fsync(dir.get()) != 0 && errno != EINVAL) return failure("sync", folder, errno);
  return {};
}

util::Result<std::optional<FileStamp>, std::string> stamp(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<FileStamp>{};
    return failure("stat", path, errno);
  }
  return std::optional(stamp_of(st));
}

util::Result<bool, std::string> read_into(const std::filesystem::path& path, std::vector<std::uint8_t>& out,
                                          FileStamp* stamp) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return false;
    return failure("open", path, errno);
  }
  struct stat st {};
  // fstat on the open descriptor ties size and stamp to the file actually being read, even if the
  // path is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0) return failure("stat", path, errno);
  if (stamp) *stamp = stamp_of(st);
  out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  std::uint8_t extra[4096];
  while (true) {
    // Past the size we were told, read into a side buffer: the file grew meanwhile.
    bool past_end = done == out.size();
    std::uint8_t* into = past_end ? extra : out.data() + done;
    std::size_t room = past_end ? sizeof extra : out.size() - done;
    ssize_t n = ::read(fd.get(), into, room);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failure("read", path, errno);
    if (n == 0) break;
    if (past_end) out.insert(out.end(), extra, extra + n);
    done += static_cast<std::size_t>(n);
  }
  // If the stat said 10 bytes but only 6 remain, reading ends at 6 and the vector is cut to 6; if
  // the file grew to 12, the last 2 bytes were appended.
  out.resize(done);
  return true;
}

}  // namespace velmora::queue::image_file
