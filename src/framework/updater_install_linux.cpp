#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "framework/updater_install.h"
#include "util/fs.h"
#include "util/json.h"

namespace velmora::framework::updater {

namespace {

// exec keeps every descriptor not marked close-on-exec: the new program
// must not inherit our sockets and locks.
void close_on_exec_all() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return;
  int own = ::dirfd(dir);
  while (dirent* entry = ::readdir(dir)) {
    int fd = std::atoi(entry->d_name);
    if (fd > 2 && fd != own) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
  }
  ::closedir(dir);
}

}  // namespace

Result<void> ReplaceProgramInstaller::install(const std::string& package) {
  auto written = util::write_file_atomic(program_, package, util::FileMode::Executable);
  if (!written) return util::Err{Error{ErrorKind::FileSystem, written.error().message}};
  return {};
}

std::shared_ptr<Installer> platform_installer(std::function<void()>) {
  // Resolved now: once replaced, /proc/self/exe names a deleted file.
  return std::make_shared<ReplaceProgramInstaller>(running_program());
}

void restart(const std::filesystem::path& program, const std::vector<std::string>& args,
             const std::function<void()>& before_exit) {
  if (before_exit) before_exit();
  std::vector<std::string> all{program.string()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  close_on_exec_all();
  ::execv(program.c_str(), argv.data());
}

std::filesystem::path running_program() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : path;
}

std::vector<std::string> running_arguments() {
  auto cmdline = util::read_file("/proc/self/cmdline");
  std::vector<std::string> args;
  if (!cmdline) return args;
  std::string_view rest = *cmdline;
  while (!rest.empty()) {
    auto end = rest.find('\0');
    args.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  if (!args.empty()) args.erase(args.begin());
  return args;
}

}  // namespace velmora::framework::updater
