#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "harness/capture_log.h"
#include "harness/counter.h"
#include "fakes/fakes.h"
#include "harness/http_server.h"
#include "queue/network.h"
#include "util/json.h"

namespace velmora::queue::network {
namespace {

TEST(HealthRulesTest, OnlyAnOkStatusObjectIsHealthy) {
  struct Case {
    int status;
    const char* body;
    bool healthy;
  } cases[] = {{200, R"({"status":"ok"})", true},  {200, R"({"status":"OK"})", false},
               {200, R"({"status":"up"})", false}, {200, "", false},
               {200, "[]", false},                 {204, "", false},
               {503, R"({"status":"ok"})", false}, {200, R"({"status":"ok","db":"slow"})", true}};
  for (const auto& c : cases) EXPECT_EQ(is_healthy_answer(c.status, c.body), c.healthy) << c.status << c.body;
}

TEST(HealthRulesTest, ProbeGoesToTheOriginOfTheBaseUrl) {
  EXPECT_EQ(health_url("https://api.example.com/api/v1"), "https://api.example.com/api/v1/health");
  EXPECT_EQ(health_url("http://localhost:8080/x/y?q=1#f"), "http://localhost:8080/api/v1/health");
  EXPECT_EQ(health_url("https://API.example.com:443"), "https://api.example.com/api/v1/health");
  EXPECT_EQ(health_url("ftp://example.com/"), std::nullopt);
  EXPECT_EQ(health_url("not a url"), std::nullopt);
}

TEST(BackoffTest, WaitsGrowWithFailuresWithinBounds) {
  struct Case {
    std::uint32_t failures;
    double low, high;
  } cases[] = {{1, 2.5, 5}, {2, 5, 10}, {3, 10, 20}, {4, 20, 40}, {5, 40, 80}, {6, 60, 120}, {UINT32_MAX, 60, 120}};
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(backoff_seconds(c.failures, 0.0), c.low);
    EXPECT_LT(backoff_seconds(c.failures, 0.999999), c.high);
  }
  for (int i = 0; i < 100; ++i) {
    double u = jitter_unit();
    EXPECT_GE(u, 0.0);
    EXPECT_LT(u, 1.0);
  }
}

struct MonitorFixture {
  fakes::TestHttpServer server;
  std::shared_ptr<fakes::FakeClock> clock = std::make_shared<fakes::FakeClock>();
  std::shared_ptr<fakes::RecordingEventSink> events = std::make_shared<fakes::RecordingEventSink>();
  std::vector<core::NetworkStatus> heard;
  std::shared_ptr<NetworkMonitor> monitor;

  MonitorFixture() {
    diag::HttpClientOptions options;
    options.user_agent = "test";
    std::shared_ptr<diag::HttpClient> http(diag::make_http_client(options).value().release());
    monitor = std::make_shared<NetworkMonitor>(http, events, clock);
    monitor->set_listener([this](const core::NetworkStatus& s) { heard.push_back(s); });
  }
};

TEST(NetworkMonitorTest, FollowsTheHealthEndpoint) {
  fakes::CaptureLog log;
  MonitorFixture f;
  EXPECT_EQ(f.monitor->status(), (core::NetworkStatus{true, std::nullopt}));
  EXPECT_EQ(f.monitor->run_once(), std::chrono::milliseconds(60'000));  // no origin yet
  EXPECT_TRUE(f.server.seen().empty());

  f.monitor->set_api_origin(f.server.url("/api/v1"));
  f.server.answer(200, R"({"status":"ok"})");
  EXPECT_EQ(f.monitor->run_once(), std::chrono::milliseconds(15'000));
  EXPECT_EQ(f.server.seen().back().path, "/api/v1/health");
  EXPECT_EQ(f.server.seen().back().header("Accept"), "application/json");
  EXPECT_EQ(f.monitor->status(), (core::NetworkStatus{true, f.clock->now_ms()}));
  EXPECT_TRUE(f.heard.empty());  // no change

  f.clock->advance(1000);
  f.server.answer(503);
  auto wait = f.monitor->run_once();
  EXPECT_GE(wait, std::chrono::milliseconds(2'500));
  EXPECT_LT(wait, std::chrono::milliseconds(5'000));
  EXPECT_EQ(f.monitor->status(), (core::NetworkStatus{false, f.clock->now_ms() - 1000}));
  ASSERT_EQ(f.heard.size(), 1u);
  EXPECT_FALSE(f.heard[0].online);
  EXPECT_EQ(f.events->names(), std::vector<std::string>{"velmora://network"});
  auto answered = log.find("health check answered an error");
  ASSERT_EQ(answered.size(), 1u);
  EXPECT_EQ(fakes::CaptureLog::field(answered[0], "status"), "503");
  EXPECT_EQ(log.find("connectivity changed").size(), 1u);

  f.server.answer(200, R"({"status":"ok"})");
  EXPECT_EQ(f.monitor->run_once(), std::chrono::milliseconds(15'000));
  EXPECT_EQ(f.heard.size(), 2u);
  EXPECT_TRUE(f.heard[1].online);
}

TEST(NetworkMonitorTest, RefusedConnectionIsOffline) {
  fakes::CaptureLog log;
  MonitorFixture f;
  f.monitor->set_api_origin("http://127.0.0.1:" + std::to_string(fakes::closed_port()));
  f.monitor->run_once();
  EXPECT_FALSE(f.monitor->status().online);
  auto failed = log.find("health check failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(fakes::CaptureLog::field(failed[0], "connect"), "true");
  EXPECT_EQ(fakes::CaptureLog::field(failed[0], "timeout"), "false");
}

TEST(NetworkMonitorTest, OnlyANewOriginWakesTheMonitor) {
  MonitorFixture f;
  EXPECT_FALSE(f.monitor->wait_for_wake(std::chrono::milliseconds(0)));
  f.monitor->set_api_origin(std::nullopt);
  EXPECT_FALSE(f.monitor->wait_for_wake(std::chrono::milliseconds(0)));
  f.monitor->set_api_origin(f.server.url("/api"));
  EXPECT_TRUE(f.monitor->wait_for_wake(std::chrono::milliseconds(0)));
  f.monitor->set_api_origin(f.server.url("/api"));
  EXPECT_FALSE(f.monitor->wait_for_wake(std::chrono::milliseconds(0)));  // the same origin again
  f.monitor->set_api_origin(f.server.url("/other"));
  EXPECT_TRUE(f.monitor->wait_for_wake(std::chrono::milliseconds(0)));
}

// Throws on its first request, then answers healthy.
struct ThrowingOnceHttp : diag::HttpClient {
  diag::HttpResult send(const diag::HttpRequest&) override {
    calls.add();
    if (calls.value() == 1) throw std::runtime_error("broken probe");
    return diag::HttpResponse{200, {}, R"({"status":"ok"})"};
  }
  fakes::Counter calls;
};

TEST(NetworkMonitorTest, TheTaskOutlivesAThrowingPassAndStops) {
  fakes::CaptureLog log;
  auto http = std::make_shared<ThrowingOnceHttp>();
  auto monitor = std::make_shared<NetworkMonitor>(http, std::make_shared<fakes::RecordingEventSink>(),
                                                  std::make_shared<fakes::FakeClock>());
  monitor->set_api_origin("http://127.0.0.1:1/api");
  std::thread worker([monitor] { run_monitor(monitor); });
  ASSERT_GE(http->calls.wait_for(1), 1u);
  monitor->wake();  // after the throwing pass's long wait, the same task probes again
  EXPECT_GE(http->calls.wait_for(2), 2u);
  monitor->stop();
  worker.join();
  auto failed = log.find("background task failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(fakes::CaptureLog::field(failed[0], "error"), "broken probe");
  EXPECT_EQ(fakes::CaptureLog::field(failed[0], "task"), "connectivity monitor");
}

TEST(StatusListenerTest, WakesUploadsOnlyWhenBackOnlineAndAlwaysTellsTheTracker) {
  auto uploads = std::make_shared<fakes::FakeUploader>();
  std::vector<bool> told;
  auto listener = status_listener(uploads, [&](const core::NetworkStatus& s) {
    told.push_back(s.online);
    EXPECT_EQ(uploads->wakes, s.online ? 1 : 0);  // the wake comes first
  });
  listener(core::NetworkStatus{false, std::nullopt});
  EXPECT_EQ(uploads->wakes, 0);
  listener(core::NetworkStatus{true, 5});
  EXPECT_EQ(uploads->wakes, 1);
  EXPECT_EQ(told, (std::vector<bool>{false, true}));
}

}  // namespace
}  // namespace velmora::queue::network
