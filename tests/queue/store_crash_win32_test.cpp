// A process killed at any point of an enqueue leaves either the row with its
// three files or neither, once the queue is opened again. The child is this
// test program itself, running only the child test below.
#include <windows.h>

#include <chrono>
#include <random>
#include <thread>

#include "queue/crash_check.h"

namespace velmora::queue::testing {
namespace {

using std::chrono::microseconds;

constexpr const wchar_t* kFolderVar = L"VELMORA_QUEUE_CRASH_FOLDER";
constexpr const wchar_t* kRoundVar = L"VELMORA_QUEUE_CRASH_ROUND";

std::wstring env(const wchar_t* name) {
  wchar_t buf[2048];
  DWORD n = GetEnvironmentVariableW(name, buf, 2048);
  return n > 0 && n < 2048 ? std::wstring(buf, n) : std::wstring();
}

// Opens the queue, leaves a "ready" file beside it, then enqueues until it is killed.
TEST(StoreCrashChild, EnqueueUntilKilled) {
  fs::path folder = env(kFolderVar);
  if (folder.empty()) GTEST_SKIP() << "runs only as the child of the crash test";
  std::string round = fs::path(env(kRoundVar)).string();
  auto opened = store::open(folder, std::make_shared<fakes::FakeClock>());
  if (!opened) ExitProcess(2);
  write_text(folder.parent_path() / ("ready-" + round), "r");
  for (int i = 0;; ++i) {
    if (!(*opened)->enqueue(crash_capture("r" + round + "-" + std::to_string(i)))) ExitProcess(3);
  }
}

class StoreCrash : public QueueFolder {};

TEST_F(StoreCrash, KilledEnqueuesLeaveWholeCapturesOrNothing) {
  if (!env(kFolderVar).empty()) GTEST_SKIP();
  const int rounds = crash_rounds(4);  // starting a process is slow under wine
  reopen();
  auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(store->enqueue(crash_capture("calibration")));
  auto one = std::chrono::duration_cast<microseconds>(std::chrono::steady_clock::now() - started);
  const auto seed = crash_seed();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::int64_t> delay_us(0, 3 * one.count());

  wchar_t self[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  SetEnvironmentVariableW(kFolderVar, folder.c_str());
  std::size_t whole = 0;
  // More rounds while every kill came before the first enqueue finished.
  for (int round = 0; round < rounds || (whole == 0 && round < 4 * rounds); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    store.reset();
    SetEnvironmentVariableW(kRoundVar, std::to_wstring(round).c_str());
    std::wstring cmd = L"\"" + std::wstring(self) + L"\" --gtest_filter=StoreCrashChild.EnqueueUntilKilled";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    bool started_child = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                                        nullptr, &si, &pi);
    ASSERT_TRUE(started_child);
    // The child is killed in every case; a child that never gets ready fails the round below.
    auto ready = folder.parent_path() / ("ready-" + std::to_string(round));
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(ready) && std::chrono::steady_clock::now() < give_up &&
           WaitForSingleObject(pi.hProcess, 1) == WAIT_TIMEOUT) {
    }
    bool got_ready = fs::exists(ready);
    if (got_ready) std::this_thread::sleep_for(microseconds(delay_us(random)));
    TerminateProcess(pi.hProcess, 99);
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    ASSERT_TRUE(got_ready) << "the child never opened the queue";
    ASSERT_EQ(code, 99u) << "the child stopped by itself";

    reopen();
    ASSERT_TRUE(store);
    whole += expect_whole_captures(*store) - 1;
    if (HasFailure()) break;
    sql("DELETE FROM captures WHERE id <> 'calibration'");
    reopen();
  }
  SetEnvironmentVariableW(kFolderVar, nullptr);
  SetEnvironmentVariableW(kRoundVar, nullptr);
  EXPECT_GT(whole, 0u) << "no enqueue finished before a kill: the test proved nothing";
}

}  // namespace
}  // namespace velmora::queue::testing
