// Another user on the same machine can reach the abstract socket namespace:
// these tests play that user (root drops to "nobody" in a child process).
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <random>

#include "framework/single_instance.h"

namespace velmora::framework::single_instance {
namespace {

constexpr uid_t kNobody = 65534;

struct Name {
  std::string identifier;
  sockaddr_un addr{};
  socklen_t len = 0;
};

// The name this user's instance listens on, as an intruder would compute it.
Name name_of_this_user() {
  std::random_device rd;
  Name n;
  n.identifier = "com.velmora.test." + std::to_string(rd()) + std::to_string(rd());
  std::string text = "velmora-instance/" + n.identifier + "/" + std::to_string(getuid());
  n.addr.sun_family = AF_UNIX;
  std::memcpy(n.addr.sun_path + 1, text.data(), text.size());
  n.len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + text.size());
  return n;
}

// Runs `body` in a child as "nobody"; returns its exit code. Only system calls after fork.
template <typename Body>
int as_nobody(Body body) {
  pid_t pid = fork();
  if (pid == 0) {
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(90);
    _exit(body());
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class SingleInstanceOtherUser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  }
};

TEST_F(SingleInstanceOtherUser, TheirStartIsNotTaken) {
  Name name = name_of_this_user();
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Launch> received;
  auto first = start(name.identifier, Launch{{"first"}, "/"}, [&](Launch l) {
    std::lock_guard lock(mutex);
    received.push_back(std::move(l));
    changed.notify_all();
  });
  ASSERT_TRUE(first.guard) << first.error;

  const std::string message = encode(Launch{{"intruder"}, "/"});
  int code = as_nobody([&] {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&name.addr), name.len) != 0) return 1;
    // The instance may close before the message is out: that is a refusal too.
    (void)send(fd, message.data(), message.size(), MSG_NOSIGNAL);
    shutdown(fd, SHUT_WR);
    char ack = 0;
    return recv(fd, &ack, 1, 0) == 1 ? 2 : 0;
  });
  EXPECT_EQ(code, 0) << "1: could not connect, 2: was answered";

  // Starts are served one at a time: once this one arrives, the intruder's was dropped.
  auto own = start(name.identifier, Launch{{"own"}, "/"}, nullptr);
  EXPECT_TRUE(own.handed_over) << own.error;
  std::unique_lock lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return !received.empty(); }));
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].args, std::vector<std::string>{"own"});
}

TEST_F(SingleInstanceOtherUser, TheirSquattingSocketIsNotHandedOurStart) {
  Name name = name_of_this_user();
  int ready[2], report[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(report), 0);
  pid_t pid = fork();
  if (pid == 0) {
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(90);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&name.addr), name.len) != 0 || listen(fd, 4) != 0) _exit(91);
    (void)!write(ready[1], "r", 1);
    pollfd waiting{fd, POLLIN, 0};  // never outlives a parent that failed early
    if (poll(&waiting, 1, 60000) != 1) _exit(92);
    int client = accept(fd, nullptr, nullptr);
    char buf[256];
    ssize_t total = 0, n;
    while (client >= 0 && (n = recv(client, buf, sizeof buf, 0)) > 0) total += n;
    (void)!write(report[1], &total, sizeof total);
    _exit(0);
  }
  ASSERT_GT(pid, 0);
  // Only the child writes: a child that fails ends these reads instead of hanging them.
  close(ready[1]);
  close(report[1]);
  char r = 0;
  ASSERT_EQ(read(ready[0], &r, 1), 1) << "the squatter could not bind";

  auto outcome = start(name.identifier, Launch{{"velmora", "secret"}, "/home/ana"}, nullptr);
  EXPECT_FALSE(outcome.handed_over);
  EXPECT_FALSE(outcome.guard);
  EXPECT_NE(outcome.error.find("another user"), std::string::npos) << outcome.error;

  ssize_t got = -1;
  EXPECT_EQ(read(report[0], &got, sizeof got), static_cast<ssize_t>(sizeof got));
  EXPECT_EQ(got, 0) << "bytes the squatter received";
  int status = 0;
  waitpid(pid, &status, 0);
  close(ready[0]);
  close(report[0]);
}

}  // namespace
}  // namespace velmora::framework::single_instance
