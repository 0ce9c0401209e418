// The Linux install for real: the program file in a temporary install
// folder is replaced and executed again by a child process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "harness/temp_dir.h"
#include "framework/updater_install.h"
#include "util/fs.h"

namespace velmora::framework::updater {
namespace {

namespace fs = std::filesystem;

struct InstallFolder {
  fakes::TempDir temp{"velmora-install-"};
  fs::path dir = temp.path();
  fs::path program = dir / "velmora";
  const std::string old_program = "#!/bin/sh\necho old\n";

  InstallFolder() {
    EXPECT_TRUE(util::write_file_atomic(program, old_program, util::FileMode::Executable).ok());
  }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST(LinuxInstall, ReplacesTheProgramAndRunsTheNewOne) {
  InstallFolder f;
  // The new program tells its arguments and whether it inherited our descriptor.
  const std::string package =
      "#!/bin/sh\n"
      "dir=$(dirname \"$0\")\n"
      "if [ -e /proc/$$/fd/$1 ]; then leak=leaked; else leak=closed; fi\n"
      "shift\n"
      "printf '%s|%s' \"$*\" \"$leak\" > \"$dir/restarted\"\n";

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int fds[2];
    if (::pipe(fds) != 0) ::_exit(2);  // no close-on-exec: restart must close it
    if (!ReplaceProgramInstaller(f.program).install(package)) ::_exit(3);
    auto cleanup = [&] { (void)util::write_file_atomic(f.dir / "cleaned", "yes"); };
    restart(f.program, {std::to_string(fds[0]), "--updated", "two words"}, cleanup);
    ::_exit(4);  // exec failed
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  EXPECT_EQ(util::read_file(f.dir / "restarted").value(), "--updated two words|closed");
  EXPECT_EQ(util::read_file(f.dir / "cleaned").value(), "yes");
  EXPECT_EQ(util::read_file(f.program).value(), package);
  struct stat st {};
  ASSERT_EQ(::stat(f.program.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(f.names(), (std::vector<std::string>{"cleaned", "restarted", "velmora"}));
}

TEST(LinuxInstall, AFailedWriteLeavesTheInstalledProgram) {
  InstallFolder f;
  // A folder where the temporary file must go makes the write fail.
  auto temp = util::atomic_temp_path(f.program, util::current_pid()).value();
  fs::create_directory(temp);
  auto installed = ReplaceProgramInstaller(f.program).install("new program");
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error().kind, ErrorKind::FileSystem);
  EXPECT_EQ(util::read_file(f.program).value(), f.old_program);
  EXPECT_EQ(f.names(), (std::vector<std::string>{"velmora", temp.filename().string()}));
}

TEST(LinuxInstall, RunningProgramIsThisTest) {
  EXPECT_EQ(running_program().filename(), "velmora_framework_tests");
}

}  // namespace
}  // namespace velmora::framework::updater
