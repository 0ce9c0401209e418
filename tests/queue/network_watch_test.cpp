#include "queue/network_watch.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <utility>
#include <thread>

#include "harness/capture_log.h"
#include "harness/counter.h"
#include "fakes/fakes.h"

namespace velmora::queue::network {
namespace {

IpNetwork v4(std::uint8_t last, std::uint8_t prefix) {
  IpNetwork n;
  n.address[0] = 192;
  n.address[1] = 0;
  n.address[2] = 2;
  n.address[3] = last;
  n.prefix = prefix;
  return n;
}

TEST(NetworkDiffTest, QueuesRemovalsThenAdditions) {
  struct Case {
    const char* name;
    std::vector<IpNetwork> known, read;
    std::vector<NetworkChange::Kind> changes;
  } cases[] = {
      {"first reading adds all", {}, {v4(1, 24), v4(2, 24)}, {NetworkChange::Kind::Added, NetworkChange::Kind::Added}},
      {"same addresses", {v4(1, 24)}, {v4(1, 24)}, {}},
      {"address gone", {v4(1, 24), v4(2, 24)}, {v4(2, 24)}, {NetworkChange::Kind::Removed}},
      // A prefix change is an addition only: the address itself is still there.
      {"prefix changed", {v4(1, 24)}, {v4(1, 16)}, {NetworkChange::Kind::Added}},
      {"replaced", {v4(1, 24)}, {v4(3, 24)}, {NetworkChange::Kind::Removed, NetworkChange::Kind::Added}},
  };
  for (const auto& c : cases) {
    std::set<IpNetwork> known(c.known.begin(), c.known.end());
    std::deque<NetworkChange> pending;
    diff_networks(known, c.read, pending);
    std::vector<NetworkChange::Kind> kinds;
    for (const auto& p : pending) kinds.push_back(p.kind);
    EXPECT_EQ(kinds, c.changes) << c.name;
  }
}

TEST(NetworkDiffTest, PrefixLengthCountsLeadingOnes) {
  std::uint8_t m24[] = {255, 255, 255, 0}, m0[] = {0, 0, 0, 0}, m32[] = {255, 255, 255, 255}, m20[] = {255, 255, 240, 0};
  EXPECT_EQ(prefix_length(m24, 4), 24);
  EXPECT_EQ(prefix_length(m0, 4), 0);
  EXPECT_EQ(prefix_length(m32, 4), 32);
  EXPECT_EQ(prefix_length(m20, 4), 20);
}

// Addresses a test sets; change() plays the OS callback.
struct FakeWatchState {
  std::mutex mutex;
  std::vector<IpNetwork> addresses;
  std::optional<std::string> read_error;
  std::function<void()> on_change;
  bool cancelled = false;
  bool throw_next = false;
  fakes::Counter reads;

  void change() {
    std::function<void()> cb;
    {
      std::lock_guard lock(mutex);
      cb = on_change;
    }
    cb();
  }
};

class FakeWatch : public AddressWatch {
 public:
  explicit FakeWatch(std::shared_ptr<FakeWatchState> s) : s_(std::move(s)) {}
  ~FakeWatch() override {
    std::lock_guard lock(s_->mutex);
    s_->cancelled = true;
  }
  util::Result<std::vector<IpNetwork>, std::string> read_addresses() override {
    std::lock_guard lock(s_->mutex);
    s_->reads.add();
    if (std::exchange(s_->throw_next, false)) throw std::runtime_error("read broke");
    if (s_->read_error) return util::Err{*s_->read_error};
    return s_->addresses;
  }

 private:
  std::shared_ptr<FakeWatchState> s_;
};

AddressWatchFactory factory_for(std::shared_ptr<FakeWatchState> s) {
  return [s](std::function<void()> cb) -> util::Result<std::unique_ptr<AddressWatch>, std::string> {
    std::lock_guard lock(s->mutex);
    s->on_change = std::move(cb);
    return std::unique_ptr<AddressWatch>(std::make_unique<FakeWatch>(s));
  };
}

// The watcher on a thread of its own, always stopped and joined.
struct WatcherThread {
  WatcherThread(std::weak_ptr<NetworkMonitorHandle> monitor, AddressWatchFactory factory)
      : thread([=, w = wake] { run_watcher(monitor, w, factory); }) {}
  ~WatcherThread() { stop(); }
  void stop() {
    wake->close();
    if (thread.joinable()) thread.join();
  }
  std::shared_ptr<util::WakeNotice> wake = std::make_shared<util::WakeNotice>();
  std::thread thread;
};

TEST(RunWatcherTest, WakesOncePerChangeAndEndsWhenTheMonitorIsGone) {
  auto state = std::make_shared<FakeWatchState>();
  state->addresses = {v4(1, 24)};
  auto counting = std::make_shared<fakes::CountingNetworkMonitor>();
  auto* wakes = &counting->count;
  WatcherThread watcher(counting, factory_for(state));

  EXPECT_EQ(wakes->wait_for(1), 1u);  // the first reading

  state->change();  // nothing changed
  {
    std::lock_guard lock(state->mutex);
    state->addresses = {v4(2, 24)};
  }
  state->change();  // one removed, one added
  EXPECT_EQ(wakes->wait_for(3), 3u);

  counting.reset();  // the watcher's next wake finds no monitor and ends
  {
    std::lock_guard lock(state->mutex);
    state->addresses = {v4(5, 24)};
  }
  state->change();
  watcher.thread.join();
  std::lock_guard lock(state->mutex);
  EXPECT_TRUE(state->cancelled);
}

TEST(RunWatcherTest, ClosingItsNoticeStopsAnIdleWatcher) {
  auto state = std::make_shared<FakeWatchState>();
  auto monitor = std::make_shared<fakes::CountingNetworkMonitor>();
  WatcherThread watcher(monitor, factory_for(state));
  watcher.stop();
  std::lock_guard lock(state->mutex);
  EXPECT_TRUE(state->cancelled);
}

TEST(RunWatcherTest, AThrowingReadIsLoggedAndTheNextChangeIsRead) {
  fakes::CaptureLog log;
  auto state = std::make_shared<FakeWatchState>();
  state->addresses = {v4(1, 24)};
  state->throw_next = true;
  auto monitor = std::make_shared<fakes::CountingNetworkMonitor>();
  WatcherThread watcher(monitor, factory_for(state));
  state->reads.wait_for(1);  // the first reading threw
  state->change();
  EXPECT_EQ(monitor->count.wait_for(1), 1u);
  watcher.stop();
  auto failed = log.find("background task failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(fakes::CaptureLog::field(failed[0], "error"), "read broke");
}

TEST(RunWatcherTest, RegistrationAndReadingFailuresEndTheWatcherWithAWarning) {
  fakes::CaptureLog log;
  auto monitor = std::make_shared<fakes::FakeNetworkMonitor>();
  run_watcher(monitor, std::make_shared<util::WakeNotice>(), [](std::function<void()>) -> util::Result<std::unique_ptr<AddressWatch>, std::string> {
    return util::Err{std::string("not supported")};
  });
  auto warned = log.find("no OS network-change events; polling only");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(fakes::CaptureLog::field(warned[0], "error"), "not supported");

  auto state = std::make_shared<FakeWatchState>();
  state->read_error = "gone";
  run_watcher(monitor, std::make_shared<util::WakeNotice>(), factory_for(state));
  EXPECT_EQ(log.find("OS network-change events stopped; polling only").size(), 1u);
  EXPECT_TRUE(state->cancelled);
  EXPECT_EQ(monitor->wakes, 0);
}

}  // namespace
}  // namespace velmora::queue::network
