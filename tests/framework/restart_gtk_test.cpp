// A restart while this process holds the single-instance lock: the program it
// starts must become the instance, not hand its start to the dying one. The
// restarted program is this test binary again, running the NewProgram case,
// which reports through a FIFO named in the environment.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>

#include "framework/application.h"
#include "framework/single_instance.h"

namespace velmora::framework::testing {
namespace {

constexpr char kFifoVar[] = "VELMORA_RESTART_FIFO";
constexpr char kIdVar[] = "VELMORA_RESTART_ID";

// The old program: holds the lock, restarts, then stays alive (as a quit that
// still flushes would) until the new program has said what it became.
[[noreturn]] void restart_and_report(const char* fifo, const char* id) {
  // Opened before the restart, so the new program's writer never waits for a reader.
  const int in = ::open(fifo, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) std::_Exit(90);
  const auto self = single_instance::this_launch(0, nullptr);
  auto instance = single_instance::start(id, self, [](single_instance::Launch) {});
  if (!instance.guard) std::_Exit(91);

  AppConfig config;
  config.window.visible = false;
  config.assets = [](std::string_view) { return AssetResponse{200, "text/html", {}, "<!doctype html><p>restart"}; };
  config.args = {"velmora", "--gtest_filter=RestartGtk.NewProgram"};
  config.before_restart = [&instance] { instance.guard.reset(); };
  auto app = create_application(std::move(config));
  if (!app) std::_Exit(92);
  (void)(*app)->post_to_main([app = *app] { app->restart(); });
  const int code = (*app)->run();

  std::string report;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (report.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{in, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[256];
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n <= 0) break;
    report.append(buf, static_cast<std::size_t>(n));
  }
  // Exactly one instance runs now, and it is not this process: a further start hands over.
  auto probe = single_instance::start(id, self, [](single_instance::Launch) {});
  std::fprintf(stderr, "run=%d new=%s probe=%s\n", code, report.substr(0, report.find('\n')).c_str(),
               probe.handed_over ? "handed-over" : "became-instance");
  std::fflush(nullptr);
  // This child of the death test made its own FIFO (the test's body runs again in it).
  ::unlink(fifo);
  std::_Exit(0);
}

TEST(RestartGtk, TheRestartedProgramBecomesTheOnlyInstance) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto fifo = std::filesystem::temp_directory_path() / ("velmora-restart-" + std::to_string(::getpid()));
  std::filesystem::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string id = "com.velmora.test.restart-" + std::to_string(std::random_device{}());
  ::setenv(kFifoVar, fifo.c_str(), 1);
  ::setenv(kIdVar, id.c_str(), 1);
  EXPECT_EXIT(restart_and_report(fifo.c_str(), id.c_str()), ::testing::ExitedWithCode(0),
              "run=0 new=instance probe=handed-over");
  ::unsetenv(kFifoVar);
  ::unsetenv(kIdVar);
  std::filesystem::remove(fifo);
}

// The program the restart starts; skipped in an ordinary run.
TEST(RestartGtk, NewProgram) {
  const char* fifo = std::getenv(kFifoVar);
  const char* id = std::getenv(kIdVar);
  if (!fifo || !id) GTEST_SKIP() << "started by TheRestartedProgramBecomesTheOnlyInstance";
  std::mutex mutex;
  std::condition_variable cv;
  bool probed = false;
  auto instance = single_instance::start(id, single_instance::this_launch(0, nullptr), [&](single_instance::Launch) {
    std::lock_guard lock(mutex);
    probed = true;
    cv.notify_all();
  });
  const int out = ::open(fifo, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(out, 0);
  const std::string line = instance.guard ? "instance\n" : instance.handed_over ? "handed-over\n" : "error\n";
  ASSERT_EQ(::write(out, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  ::close(out);
  // Stays the instance until the old program's probe has reached it.
  std::unique_lock lock(mutex);
  if (instance.guard) cv.wait_for(lock, std::chrono::seconds(60), [&] { return probed; });
}

}  // namespace
}  // namespace velmora::framework::testing
