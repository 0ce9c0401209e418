#include <gtest/gtest.h>

#include <map>
#include <random>

#include "fakes/http_server.h"
#include "queue/uploader.h"
#include "queue_fixture.h"

namespace velmora::queue::testing {
namespace {

using uploader::PassKind;

// A web service that fails at random: server errors, stalls past the
// client's time-out, dropped connections and refused tokens. It counts
// each confirmed activity, so nothing can be uploaded twice unseen.
class FlakyService {
 public:
  explicit FlakyService(unsigned seed) : random_(seed) {
    server_.on([this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
  }

  std::string base() const { return server_.url("/api/v1"); }
  std::map<std::string, int> confirmations() {
    std::lock_guard lock(mutex_);
    return confirmed_;
  }

 private:
  enum class Fault { None, ServerError, Stall, Drop, Unauthorized };

  Fault draw() {
    int roll = std::uniform_int_distribution<int>(0, 99)(random_);
    if (roll < 70) return Fault::None;
    if (roll < 80) return Fault::ServerError;
    if (roll < 87) return Fault::Stall;
    if (roll < 95) return Fault::Drop;
    return Fault::Unauthorized;
  }

  void serve(const httplib::Request& req, httplib::Response& res) {
    Fault fault;
    {
      std::lock_guard lock(mutex_);
      fault = draw();
    }
    // Faults strike before or after the work is done, as on a real network.
    bool after = fault == Fault::Stall || fault == Fault::Drop;
    if (fault == Fault::ServerError) return void(res.status = 503);
    if (fault == Fault::Unauthorized && req.method == "POST") return void(res.status = 401);
    handle(req, res);
    if (after && fault == Fault::Stall) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (after && fault == Fault::Drop) {
      res.set_content_provider(10, "application/json", [](std::size_t, std::size_t, httplib::DataSink&) {
        return false;  // the connection closes mid-answer
      });
    }
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    const std::string prefix = "/api/v1/organisations/o1/activities";
    if (req.method == "POST" && req.path == prefix) {
      auto body = util::json::parse(req.body);
      auto id = body.at("id").get<std::string>();
      if (confirmed_.count(id)) {
        res.status = 409;
        res.set_content(R"({"error":{"code":"ACTIVITY_ID_CONFLICT","message":"exists"}})", "application/json");
        return;
      }
      util::json uploads = util::json::array();
      for (const auto& v : body.at("variants")) {
        auto variant = v.at("variant").get<std::string>();
        uploads.push_back({{"variant", variant},
                           {"method", "PUT"},
                           {"url", server_.url("/storage/" + id + "/" + variant)},
                           {"headers", util::json::object()},
                           {"expiresAt", "2030-01-01T00:00:00.000Z"}});
      }
      res.set_content(util::json{{"data", {{"created", true}, {"uploads", uploads}}}}.dump(), "application/json");
    } else if (req.method == "PUT") {
      res.status = 200;
    } else if (req.method == "POST" && req.path.ends_with("/uploaded")) {
      auto id = req.path.substr(prefix.size() + 1, req.path.size() - prefix.size() - 10);
      ++confirmed_[id];
      res.set_content(R"({"data":{}})", "application/json");
    } else {
      res.status = 404;
    }
  }

  std::mutex mutex_;
  std::mt19937 random_;
  std::map<std::string, int> confirmed_;
  fakes::TestHttpServer server_;
};

class UploaderSoakTest : public QueueFolder {};

TEST_F(UploaderSoakTest, EveryCaptureArrivesExactlyOnceThroughFaults) {
  constexpr int kCaptures = 25;
  reopen();
  FlakyService service(20261213);
  for (int i = 0; i < kCaptures; ++i) {
    auto c = sample_capture("s" + std::to_string(i));
    c.captured_at = 1000 + i;
    ASSERT_TRUE(store->enqueue_capture(std::move(c)));
  }
  diag::HttpClientOptions options;
  options.user_agent = "test";
  std::shared_ptr<diag::HttpClient> http(diag::make_http_client(options).value().release());
  auto network = std::make_shared<fakes::FakeNetworkMonitor>();
  auto events = std::make_shared<fakes::RecordingEventSink>();
  uploader::UploaderTimings timings;
  timings.api_timeout = std::chrono::milliseconds(150);
  timings.image_timeout = std::chrono::milliseconds(150);
  uploader::Uploader up(store, http, network, events, clock, true, timings);
  int token = 0;
  auto sign_in = [&] {
    up.set_auth(core::CoreAuth{"t" + std::to_string(++token), clock->now_ms() + 86'400'000'000, service.base(), "u1",
                               "o1", "d1"});
  };
  sign_in();

  for (int pass = 0; pass < 2000; ++pass) {
    auto r = up.run_pass();
    if (r.kind == PassKind::TokenWait) sign_in();  // the page answers with a fresh token
    if (r.kind == PassKind::Idle) {
      if (!r.earliest_retry) break;
      clock->set(*r.earliest_retry);
    }
  }

  auto confirmations = service.confirmations();
  for (int i = 0; i < kCaptures; ++i) {
    auto id = "s" + std::to_string(i);
    EXPECT_EQ(confirmations[id], 1) << id;
    auto row = store->get(id).value();
    ASSERT_TRUE(row);
    // A lost answer to a confirmation makes the retry meet the conflict answer.
    EXPECT_TRUE(row->state == store::CaptureState::Done || row->state == store::CaptureState::Failed) << id;
  }
}

}  // namespace
}  // namespace velmora::queue::testing
