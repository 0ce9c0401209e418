#pragma once
// A web service on 127.0.0.1 that fails at random, for the uploader's soak
// test and benchmark.
#include <chrono>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "harness/http_server.h"
#include "util/json.h"

namespace velmora::fakes {

// A web service that fails at random: server errors, stalls past the
// client's time-out, dropped connections and refused tokens. It counts
// each confirmed activity, so nothing can be uploaded twice unseen.
class FlakyService {
 public:
  // stall: how long a stalled answer waits (past the client's time-out).
  explicit FlakyService(unsigned seed, std::chrono::milliseconds stall = std::chrono::milliseconds(300))
      : random_(seed), stall_(stall) {
    server_.on([this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
  }

  std::string base() const { return server_.url("/api/v1"); }
  void forget_requests() { server_.forget_seen(); }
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
    // The fault itself: a server slower than the client's wall-clock time-out.
    if (after && fault == Fault::Stall) std::this_thread::sleep_for(stall_);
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
      // An activity the service already holds is answered as the real one
      // does: nothing left to upload. Its confirmation answer was lost.
      if (confirmed_.count(id)) {
        res.set_content(R"({"data":{"created":false,"uploads":[]}})", "application/json");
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
  std::chrono::milliseconds stall_;
  std::map<std::string, int> confirmed_;
  TestHttpServer server_;
};

}  // namespace velmora::fakes
