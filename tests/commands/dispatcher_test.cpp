// Calls in flight at once: each answered exactly once, none waiting for another.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "commands/command_fixture.h"
#include "util/wake_notice.h"

namespace velmora::commands::testing {
namespace {

// Holds open_settings until released, and says when a call is inside.
class GatedPermissions : public fakes::FakePermissions {
 public:
  // Signals that the body has started, then blocks until the test releases it. This keeps one call
  // held inside its body while others are made.
  error::BridgeResult<void> open_settings(core::PermissionKind) override {
    entered.notify();
    release.wait();
    return {};
  }
  util::WakeNotice entered, release;
};

// One call is parked inside its body. Four other commands are each answered meanwhile. The parked
// call has no answer until it is released, and then answers ok null.
TEST(DispatcherTest, ABlockedBodyDoesNotDelayOtherCalls) {
  CommandFixture fx;
  auto gated = std::make_shared<GatedPermissions>();
  fx.permissions = gated;
  fx.build();
  Reply blocked;
  fx.dispatcher->invoke("permissions_open_settings", R"({"kind":"accessibility"})", kMain, blocked.responder());
  // Waiting here makes sure the body is really blocked before the other calls. Otherwise they
  // could finish first and prove nothing.
  gated->entered.wait();
  for (auto name : {"tracker_snapshot", "window_show", "permissions_get", "capture_image"}) {
    EXPECT_NE(fx.call(name), "unanswered") << name;
  }
  EXPECT_EQ(blocked.count(), 0);
  gated->release.notify();
  EXPECT_EQ(blocked.text(), "ok null");
}

// A main window that may be shown from many threads at once.
class CountingWindow : public fakes::FakeWindow {
 public:
  framework::Status show() override { return count(); }
  framework::Status unminimize() override { return count(); }
  framework::Status set_focus() override { return count(); }
  // Atomic, because window_show runs on many pool threads at once and every step increments it.
  std::atomic<int> steps{0};

 private:
  framework::Status count() {
    ++steps;
    return {};
  }
};

TEST(DispatcherTest, TwoHundredConcurrentCallsAreEachAnsweredExactlyOnce) {
  CommandFixture fx;
  // Parts that calls share without a lock of their own.
  auto window = std::make_shared<CountingWindow>();
  fx.app->windows["main"] = window;
  fx.permissions = std::make_shared<core::WindowsPermissions>();
  fx.build();
  struct Call {
    const char* name;
    const char* args;
    framework::Caller caller;
  };
  // It carries the main window's label but a different origin. Reply 8 shows that session_load
  // from this caller is refused by the ACL.
  const framework::Caller foreign{"main", "http://127.0.0.1:1"};
  const std::vector<Call> mix = {
      {"tracker_snapshot", "{}", kMain},
      {"capture_image", R"({"id":5})", kMain},
      {"queue_status", "null", kMain},
      {"preferences_get", "{}", kMain},
      {"permissions_get", "{}", kMain},
      {"window_show", "{}", kMain},
      {"no_such_command", "{}", kMain},
      {"plugin:event|listen", "{}", kMain},
      {"session_load", "{}", foreign},
      {"tracker_stop", R"({"reason":"user"})", kMain},
  };
  // 8 threads × 25 calls gives 200. Call n uses entry n % 10 of the mix, so each entry runs
  // exactly 20 times.
  constexpr int kThreads = 8, kPerThread = 25;
  std::vector<Reply> replies(kThreads * kPerThread);
  {
    util::BlockingPool pool(std::chrono::milliseconds(50));
    const auto dispatcher = fx.dispatcher_on(pool);
    const auto handler = dispatcher.handler();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kPerThread; ++i) {
          const int n = t * kPerThread + i;
          const auto& c = mix[static_cast<std::size_t>(n) % mix.size()];
          handler(c.name, c.args, c.caller, replies[static_cast<std::size_t>(n)].responder());
        }
      });
    }
    for (auto& th : threads) th.join();
    // The threads are joined first, so every call has been handed over. Each reply is read while
    // the pool still exists.
    for (auto& r : replies) EXPECT_NE(r.text(), "unanswered");
  }  // every task has ended: a second answer would have come by now
  for (std::size_t n = 0; n < replies.size(); ++n) {
    EXPECT_EQ(replies[n].count(), 1) << n;
  }
  // window_show is entry 5. 20 calls × 3 counted steps (show, unminimize, focus) gives 60.
  EXPECT_EQ(window->steps, 3 * 20);
  // n = 1 is the capture_image call with a numeric id. Entries 6 to 8 are, in order: an unknown
  // command refused by the ACL, a plugin command not found, and the foreign caller refused.
  EXPECT_EQ(replies[1].text(), invalid("`id`: invalid type, expected a string"));
  EXPECT_EQ(replies[6].text(), R"(err "Command no_such_command not allowed by ACL")");
  EXPECT_EQ(replies[7].text(), R"(err "Command plugin:event|listen not found")");
  EXPECT_EQ(replies[8].text(), R"(err "Command session_load not allowed by ACL")");
}

// The Services are moved into a Dispatcher that is destroyed at the end of the inner scope. The
// handler taken from it must still answer afterwards.
TEST(DispatcherTest, TheHandlerOutlivesTheDispatcherItCameFrom) {
  CommandFixture fx;
  framework::InvokeHandler handler;
  {
    Dispatcher::Services s;
    s.core = [&] { return fx.core; };
    s.pool = &fx.pool;
    handler = Dispatcher(std::move(s)).handler();
  }
  Reply reply;
  handler("tracker_snapshot", "{}", kMain, reply.responder());
  EXPECT_TRUE(starts_with(reply.text(), R"(ok {"state":"stopped",)"));
}

}  // namespace
}  // namespace velmora::commands::testing
