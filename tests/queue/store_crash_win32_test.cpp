// The crash test with a child process ended by TerminateProcess. The child is
// this test program itself, running only the child test below.
#include <windows.h>

#include "queue/crash_check.h"

namespace velmora::queue::testing {
namespace {

constexpr const wchar_t* kFolderVar = L"VELMORA_QUEUE_CRASH_FOLDER";
constexpr const wchar_t* kRoundVar = L"VELMORA_QUEUE_CRASH_ROUND";

std::wstring env(const wchar_t* name) {
  wchar_t buf[2048];
  DWORD n = GetEnvironmentVariableW(name, buf, 2048);
  return n > 0 && n < 2048 ? std::wstring(buf, n) : std::wstring();
}

// Leaves a "ready" file beside the queue once it is open.
TEST(StoreCrashChild, EnqueueUntilKilled) {
  fs::path folder = env(kFolderVar);
  if (folder.empty()) GTEST_SKIP() << "runs only as the child of the crash test";
  std::string round = fs::path(env(kRoundVar)).string();
  ExitProcess(enqueue_until_killed(folder, round, [&] { write_text(folder.parent_path() / ("ready-" + round), "r"); }));
}

class StoreCrash : public StoreCrashSteps {
 protected:
  void TearDown() override {
    SetEnvironmentVariableW(kFolderVar, nullptr);
    SetEnvironmentVariableW(kRoundVar, nullptr);
    StoreCrashSteps::TearDown();
  }

  bool kill_enqueuing_child(int round, std::chrono::microseconds delay) override {
    wchar_t self[MAX_PATH];
    if (GetModuleFileNameW(nullptr, self, MAX_PATH) == 0) {
      ADD_FAILURE() << "no module file name";
      return false;
    }
    SetEnvironmentVariableW(kFolderVar, folder.c_str());
    SetEnvironmentVariableW(kRoundVar, std::to_wstring(round).c_str());
    std::wstring cmd = L"\"" + std::wstring(self) + L"\" --gtest_filter=StoreCrashChild.EnqueueUntilKilled";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
      ADD_FAILURE() << "the child could not be started";
      return false;
    }
    // The child is killed in every case; a child that never gets ready fails the round below.
    auto ready = folder.parent_path() / ("ready-" + std::to_string(round));
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(ready) && std::chrono::steady_clock::now() < give_up &&
           WaitForSingleObject(pi.hProcess, 1) == WAIT_TIMEOUT) {
    }
    bool got_ready = fs::exists(ready);
    if (got_ready) std::this_thread::sleep_for(delay);
    TerminateProcess(pi.hProcess, 99);
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    if (!got_ready) {
      ADD_FAILURE() << "the child never opened the queue";
      return false;
    }
    if (code != 99u) {
      ADD_FAILURE() << "the child stopped by itself with " << code;
      return false;
    }
    return true;
  }
};

TEST_F(StoreCrash, KilledEnqueuesLeaveWholeCapturesOrNothing) {
  if (!env(kFolderVar).empty()) GTEST_SKIP();
  expect_killed_enqueues_leave_whole_captures(crash_rounds(4));  // starting a process is slow under wine
}

}  // namespace
}  // namespace velmora::queue::testing
