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

util::Err<std::string> failure(std::string_view step, const std::filesystem::path& path, int err) {
  return util::Err{std::string(step) + " " + path.string() + ": " + os_text(err)};
}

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

}  // namespace

util::Result<void, std::string> write_durably(const std::filesystem::path& temp, const std::filesystem::path& target,
                                               std::span<const std::uint8_t> bytes) {
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) return failure("create", temp, errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failure("write", temp, errno);
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return failure("sync", temp, errno);
  if (::close(fd.release()) != 0) return failure("close", temp, errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) return failure("rename", temp, errno);
  // The rename itself must reach the disk before the row that points at the file.
  Fd dir(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return failure("open", target.parent_path(), errno);
  if (::fsync(dir.get()) != 0 && errno != EINVAL) return failure("sync", target.parent_path(), errno);
  return {};
}

util::Result<std::optional<std::vector<std::uint8_t>>, std::string> read_all(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::optional<std::vector<std::uint8_t>>{};
    return failure("open", path, errno);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return failure("stat", path, errno);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (true) {
    if (done == out.size()) out.resize(out.size() + 4096);  // the file grew
    ssize_t n = ::read(fd.get(), out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failure("read", path, errno);
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  out.resize(done);
  return std::optional<std::vector<std::uint8_t>>(std::move(out));
}

}  // namespace velmora::queue::image_file
