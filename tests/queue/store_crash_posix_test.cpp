// The crash test with a forked child, killed by SIGKILL.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "queue/crash_check.h"

namespace velmora::queue::testing {
namespace {

// Supplies the platform step of the shared crash check. A forked child runs enqueue_until_killed
// on the fixture's folder and writes one byte to a pipe once its queue is open. The parent then
// waits the given delay and sends SIGKILL. The round passes only if the child was reaped and died
// from that signal rather than exiting by itself.
class StoreCrash : public StoreCrashSteps {
 protected:
  bool kill_enqueuing_child(int round, std::chrono::microseconds delay) override {
    int ready[2];
    if (pipe(ready) != 0) {
      ADD_FAILURE() << "no pipe";
      return false;
    }
    pid_t child = fork();
    if (child < 0) {
      ADD_FAILURE() << "no fork";
      return false;
    }
    if (child == 0) {
      _exit(enqueue_until_killed(folder, std::to_string(round), [&] {
        if (write(ready[1], "r", 1) != 1) _exit(4);
      }));
    }
    // Closing the parent's copy of the write end lets read return 0 instead of blocking forever if
    // the child exits before writing.
    close(ready[1]);
    char byte = 0;
    bool opened = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    std::this_thread::sleep_for(delay);
    kill(child, SIGKILL);
    int status = 0;
    if (waitpid(child, &status, 0) != child) {
      ADD_FAILURE() << "the child could not be collected";
      return false;
    }
    if (!opened || !WIFSIGNALED(status)) {
      ADD_FAILURE() << "the child stopped by itself with " << WEXITSTATUS(status);
      return false;
    }
    return true;
  }
};

TEST_F(StoreCrash, KilledEnqueuesLeaveWholeCapturesOrNothing) {
  expect_killed_enqueues_leave_whole_captures(crash_rounds(12));
}

}  // namespace
}  // namespace velmora::queue::testing
