// The Linux opener starts xdg-open (here a fake script first on PATH) with the
// URL as its one argument and no shell in between.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <utility>

#include "harness/capture_log.h"
#include "harness/temp_dir.h"
#include "state/external.h"
#include "util/fs.h"

namespace velmora::state::external {
namespace {

namespace fs = std::filesystem;

class FakeXdgOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (dir_.string() + ":" + old_path_).c_str(), 1);
    // Every script started inherits the write end: the pipe reads its end
    // once the last of them (and their children) has exited.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::fcntl(fds[0], F_SETFD, FD_CLOEXEC), 0);
    scripts_ended_ = fds[0];
    scripts_hold_ = fds[1];
  }
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    // The opener may return while its script still writes here (an answer
    // not awaited, an exit that cannot be collected).
    wait_for_scripts();
  }
  void wait_for_scripts() {
    if (scripts_hold_ >= 0) ::close(std::exchange(scripts_hold_, -1));
    if (scripts_ended_ < 0) return;
    char buf[64];
    for (ssize_t n; (n = ::read(scripts_ended_, buf, sizeof buf)) != 0;) {
      if (n < 0 && errno != EINTR) break;
    }
    ::close(std::exchange(scripts_ended_, -1));
  }
  void install(int exit_code, const char* before_exit = "") {
    const auto script = dir_ / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '" << (dir_ / "args").string() << "'\n"
                          << before_exit << "\nexit " << exit_code << "\n";
    fs::permissions(script, fs::perms::owner_all);
  }
  std::string args() const { return util::read_file(dir_ / "args").value(); }

  fakes::TempDir temp_{"velmora-xdg-"};
  fs::path dir_ = temp_.path();
  std::string old_path_;
  int scripts_ended_ = -1;
  int scripts_hold_ = -1;
};

TEST_F(FakeXdgOpen, PassesTheUrlAsOneArgumentWithoutAShell) {
  install(0);
  auto opener = system_opener();
  const std::string url = "https://app.velmora.example/a?x=1&y=$(touch%20pwned);'#frag";
  ASSERT_TRUE(open_external_url(*opener, "stable", url).ok());
  EXPECT_EQ(args(), "1\nhttps://app.velmora.example/a?x=1&y=$(touch%20pwned);%27#frag\n");
  EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(FakeXdgOpen, FailureIsInternalAndLogged) {
  install(4);
  fakes::CaptureLog log;
  auto result = system_opener()->open("https://velmora.example/");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), error::BridgeError::make(error::ErrorCode::Internal, "could not open the default browser"));
  auto records = log.find("could not open the browser");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].target, "velmora_desktop_lib::state::external");
  EXPECT_EQ(fakes::CaptureLog::field(records[0], "kind"), "other");
}

}  // namespace
}  // namespace velmora::state::external

namespace velmora::state::external {
namespace {

TEST_F(FakeXdgOpen, ABrowserInTheForegroundDoesNotHoldTheCall) {
  const auto marker = dir_ / "browser-closed";
  const auto gate = dir_ / "gate";
  ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
  // The "browser" stays open until the test lets it close.
  const std::string script =
      "exec >/dev/null 2>&1; read line < '" + gate.string() + "'; touch '" + marker.string() + "'";
  install(1, script.c_str());
  EXPECT_TRUE(system_opener(std::chrono::milliseconds(50))->open("https://velmora.example/").ok());
  EXPECT_FALSE(fs::exists(marker));
  std::ofstream(gate) << "close\n";
}

TEST_F(FakeXdgOpen, AnExitThatCannotBeCollectedIsAFailure) {
  install(0);
  // Children of a process that ignores SIGCHLD are reaped by the system:
  // waitpid fails and the exit status is unknown.
  auto previous = signal(SIGCHLD, SIG_IGN);
  auto result = system_opener()->open("https://velmora.example/");
  signal(SIGCHLD, previous);
  EXPECT_FALSE(result.ok());
}

}  // namespace
}  // namespace velmora::state::external
