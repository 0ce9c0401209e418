// A process killed at any point of an enqueue leaves either the row with its
// three files or neither, once the queue is opened again.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "queue/crash_check.h"

namespace velmora::queue::testing {
namespace {

using std::chrono::microseconds;

class StoreCrash : public QueueFolder {};

// Opens the queue, says so through `ready`, then enqueues until it is killed.
[[noreturn]] void enqueue_until_killed(const fs::path& folder, int round, int ready) {
  auto opened = store::open(folder, std::make_shared<fakes::FakeClock>());
  if (!opened) _exit(2);
  if (write(ready, "r", 1) != 1) _exit(4);
  for (int i = 0;; ++i) {
    if (!(*opened)->enqueue(crash_capture("r" + std::to_string(round) + "-" + std::to_string(i)))) _exit(3);
  }
}

TEST_F(StoreCrash, KilledEnqueuesLeaveWholeCapturesOrNothing) {
  const int rounds = crash_rounds(12);
  // Kills land anywhere in the first three enqueues: measure how long one takes here.
  reopen();
  auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(store->enqueue(crash_capture("calibration")));
  auto one = std::chrono::duration_cast<microseconds>(std::chrono::steady_clock::now() - started);
  const auto seed = crash_seed();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::int64_t> delay_us(0, 3 * one.count());

  std::size_t whole = 0;
  // More rounds while every kill came before the first enqueue finished.
  for (int round = 0; round < rounds || (whole == 0 && round < 4 * rounds); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    store.reset();
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) enqueue_until_killed(folder, round, ready[1]);
    close(ready[1]);
    char byte = 0;
    bool opened = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    std::this_thread::sleep_for(microseconds(delay_us(random)));
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(opened && WIFSIGNALED(status)) << "the child stopped by itself with " << WEXITSTATUS(status);

    reopen();
    ASSERT_TRUE(store);
    // Earlier rounds' captures were checked already: keep each check to this round's work.
    whole += expect_whole_captures(*store) - 1;
    if (HasFailure()) return;
    sql("DELETE FROM captures WHERE id <> 'calibration'");
    reopen();
  }
  EXPECT_GT(whole, 0u) << "no enqueue finished before a kill: the test proved nothing";
}

}  // namespace
}  // namespace velmora::queue::testing
