#include "harness/temp_dir.h"
#include "framework/single_instance.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace velmora::framework::single_instance {
namespace {

constexpr const char* kChildId = "VELMORA_TEST_INSTANCE_ID";

// A name no other test run on this machine uses.
std::string unique_identifier() {
  std::random_device rd;
  return "com.velmora.test." + std::to_string(rd()) + std::to_string(rd());
}

// What the first instance's callback received, in order.
struct Received {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Launch> launches;

  Callback callback() {
    return [this](Launch l) {
      std::lock_guard lock(mutex);
      launches.push_back(std::move(l));
      changed.notify_all();
    };
  }
  // Waits for the n-th launch; the limit only turns a hang into a failure.
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(60), [&] { return launches.size() >= n; });
  }
};

const Launch kSecondLaunch{{"velmora", "--minimized", "na\xC3\xAFve \xE2\x80\x93 arg", ""}, ""};

TEST(SingleInstanceMessage, RoundTripsAndRefusesDamage) {
  Launch l{{"a", "", std::string("b\0c", 3)}, "/home/ana/My Files"};
  EXPECT_EQ(decode(encode(l)), l);
  EXPECT_EQ(decode(encode(Launch{})), Launch{});
  std::string bytes = encode(l);
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    EXPECT_FALSE(decode(bytes.substr(0, cut))) << "cut at " << cut;
  }
  EXPECT_FALSE(decode(bytes + "x"));
  std::string huge_count = encode(Launch{{}, "/"});
  huge_count[huge_count.size() - 1] = '\x7f';  // 0x7f000000 arguments in a few bytes
  EXPECT_FALSE(decode(huge_count));
}

TEST(SingleInstance, ASecondStartInTheSameSessionHandsOverUntilTheFirstEnds) {
  auto id = unique_identifier();
  Received received;
  auto first = start(id, Launch{{"first"}, "/"}, received.callback());
  ASSERT_TRUE(first.guard) << first.error;
  EXPECT_FALSE(first.handed_over);

  Launch second{{"second", "x"}, "/tmp"};
  auto again = start(id, second, [](Launch) { ADD_FAILURE() << "the second start must not listen"; });
  EXPECT_TRUE(again.handed_over) << again.error;
  EXPECT_FALSE(again.guard);
  ASSERT_TRUE(received.wait_for(1));
  EXPECT_EQ(received.launches[0], second);

  first.guard.reset();
  auto after = start(id, second, nullptr);
  EXPECT_TRUE(after.guard) << "the name is free again once the first instance ends: " << after.error;
}

// Run by the test below in a process of its own.
TEST(SingleInstanceChild, HandsOverAndEnds) {
  const char* id = std::getenv(kChildId);
  if (!id) GTEST_SKIP() << "started by SingleInstance.ASecondProcessHandsOverItsArgumentsAndFolderAndEnds";
  Launch self = this_launch(0, nullptr);
  self.args = kSecondLaunch.args;
  auto outcome = start(id, self, nullptr);
  EXPECT_TRUE(outcome.handed_over) << outcome.error;
  EXPECT_FALSE(outcome.guard);
}

#ifdef _WIN32
int run_child(const std::string& id, const std::filesystem::path& cwd) {
  wchar_t self[MAX_PATH];
  if (!GetModuleFileNameW(nullptr, self, MAX_PATH)) return -1;
  SetEnvironmentVariableA(kChildId, id.c_str());
  std::wstring cmd = L"\"" + std::wstring(self) + L"\" --gtest_filter=SingleInstanceChild.*";
  STARTUPINFOW si{sizeof si};
  PROCESS_INFORMATION pi{};
  BOOL ok = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, cwd.wstring().c_str(), &si, &pi);
  SetEnvironmentVariableA(kChildId, nullptr);
  if (!ok) return -1;
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<int>(code);
}
#else
int run_child(const std::string& id, const std::filesystem::path& cwd) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(3);
    setenv(kChildId, id.c_str(), 1);
    execl("/proc/self/exe", "self", "--gtest_filter=SingleInstanceChild.*", static_cast<char*>(nullptr));
    _exit(4);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
#endif

TEST(SingleInstance, ASecondProcessHandsOverItsArgumentsAndFolderAndEnds) {
  auto id = unique_identifier();
  Received received;
  auto first = start(id, Launch{{"first"}, "/"}, received.callback());
  ASSERT_TRUE(first.guard) << first.error;

  fakes::TempDir temp("velmora instance ");
  const auto& folder = temp.path();
  EXPECT_EQ(run_child(id, folder), 0);
  ASSERT_TRUE(received.wait_for(1));
  EXPECT_EQ(received.launches[0].args, kSecondLaunch.args);
  EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::path(received.launches[0].cwd), folder))
      << received.launches[0].cwd;
}

}  // namespace
}  // namespace velmora::framework::single_instance
