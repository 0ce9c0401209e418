#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/fs.h"

namespace velmora::util {
namespace {

IoError from_errno(int err) {
  IoKind kind = IoKind::Other;
  switch (err) {
    case ENOENT: case ENOTDIR: kind = IoKind::NotFound; break;
    case EACCES: case EPERM: case EROFS: kind = IoKind::PermissionDenied; break;
    case EEXIST: kind = IoKind::AlreadyExists; break;
    default: break;
  }
  return IoError{kind, std::strerror(err)};
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { if (fd_ >= 0) ::close(fd_); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { int fd = fd_; fd_ = -1; return fd; }

 private:
  int fd_;
};

Result<void, IoError> write_temp(const std::filesystem::path& temp, std::string_view bytes, FileMode mode) {
  const mode_t bits = mode == FileMode::Executable ? 0755 : 0600;
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, bits));
  if (fd.get() < 0) return Err{from_errno(errno)};
  // A temporary file left by an earlier run keeps its old bits otherwise.
  if (::fchmod(fd.get(), bits) != 0) return Err{from_errno(errno)};
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err{from_errno(errno)};
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return Err{from_errno(errno)};
  if (::close(fd.release()) != 0) return Err{from_errno(errno)};
  return {};
}

// 0 or the errno of the first folder that could not be made; EEXIST when
// `folder` itself was already there.
int make_folders(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) == 0) return 0;
  if (errno != ENOENT) return errno;
  auto parent = folder.parent_path();
  if (parent.empty() || parent == folder) return ENOENT;
  if (int err = make_folders(parent); err != 0 && err != EEXIST) return err;
  return ::mkdir(folder.c_str(), 0700) == 0 ? 0 : errno;
}

}  // namespace

unsigned long current_pid() { return static_cast<unsigned long>(::getpid()); }

Result<std::string, IoError> read_file(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return Err{from_errno(errno)};
  std::string out;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err{from_errno(errno)};
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

Result<void, IoError> write_file_atomic(const std::filesystem::path& path, std::string_view bytes, FileMode mode) {
  auto temp = atomic_temp_path(path, current_pid());
  if (!temp) return Err{temp.error()};
  auto written = write_temp(*temp, bytes, mode);
  if (written && ::rename(temp->c_str(), path.c_str()) != 0) written = Err{from_errno(errno)};
  if (!written) {
    ::unlink(temp->c_str());
    return written;
  }
  // The rename itself is durable only once the folder is synced.
  auto parent = path.parent_path();
  Fd dir(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return {};
}

Result<void, IoError> make_private_folder(const std::filesystem::path& folder) {
  int err = make_folders(folder);
  if (err == 0) return {};
  if (err != EEXIST) return Err{from_errno(err)};
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return Err{from_errno(errno)};
  if (!S_ISDIR(st.st_mode)) return Err{from_errno(ENOTDIR)};
  if ((st.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) return Err{from_errno(errno)};
  return {};
}

Result<void, IoError> make_private_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd >= 0) {
    ::close(fd);
    return {};
  }
  if (errno != EEXIST) return Err{from_errno(errno)};
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Err{from_errno(errno)};
  if (!S_ISREG(st.st_mode)) return Err{from_errno(EISDIR)};
  if ((st.st_mode & 07777) != 0600 && ::chmod(path.c_str(), 0600) != 0) return Err{from_errno(errno)};
  return {};
}

}  // namespace velmora::util
