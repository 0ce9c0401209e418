#pragma once
// A real HTTP server on 127.0.0.1 for client tests: scripted answers,
// every request recorded. Header-only so that a test program may build
// cpp-httplib with TLS on (CPPHTTPLIB_OPENSSL_SUPPORT) for all its files.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <stdexcept>
#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include "util/json.h"

namespace velmora::fakes {

struct SeenRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;  // as received
  std::string body;
  int remote_port = -1;

  // The first header of that name (ASCII case-insensitive).
  std::optional<std::string> header(const std::string& name) const {
    auto same = [](char a, char b) {
      return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    };
    for (const auto& [n, v] : headers) {
      if (n.size() == name.size() && std::equal(n.begin(), n.end(), name.begin(), same)) return v;
    }
    return std::nullopt;
  }
};

class TestHttpServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // The server (plain or TLS) is made by the caller; this takes it over.
  explicit TestHttpServer(std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>())
      : server_(std::move(server)) {
    // Split writes would otherwise meet delayed ACKs: 40 ms per answer.
    server_->set_tcp_nodelay(true);
    auto record = [this](const httplib::Request& req, httplib::Response& res) {
      SeenRequest seen{req.method, req.path, {}, req.body, req.remote_port};
      for (const auto& [n, v] : req.headers) seen.headers.emplace_back(n, v);
      Handler h;
      {
        std::lock_guard lock(mutex_);
        seen_.push_back(std::move(seen));
        h = handler_;
      }
      seen_cv_.notify_all();
      if (h) h(req, res);
    };
    server_->Get(".*", record);
    server_->Post(".*", record);
    server_->Put(".*", record);
    server_->Delete(".*", record);
    server_->Options(".*", record);
    server_->Patch(".*", record);
    // A pooled client connection holds a server thread until this runs out,
    // and the server's stop waits for that thread.
    server_->set_keep_alive_timeout(1);
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ < 0) throw std::runtime_error("test server: cannot bind a port on 127.0.0.1");
    thread_ = std::thread([this] {
      server_->listen_after_bind();
      ended_ = true;
    });
    // stop() only reaches a server that runs: wait for the loop to start,
    // or fail when it ended without running.
    while (!server_->is_running() && !ended_) std::this_thread::yield();
    if (!server_->is_running()) {
      thread_.join();
      throw std::runtime_error("test server: cannot listen on 127.0.0.1");
    }
  }
  ~TestHttpServer() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
  }
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path = "/", const std::string& scheme = "http") const {
    return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
  }

  void on(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }
  // Always the same answer.
  void answer(int status, std::string body = "", std::vector<std::pair<std::string, std::string>> headers = {},
              std::string content_type = "application/json") {
    on([=](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      for (const auto& [n, v] : headers) res.set_header(n, v);
      if (!body.empty()) res.set_content(body, content_type.c_str());
    });
  }

  std::vector<SeenRequest> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  // For long runs whose memory is measured: the record starts over.
  void forget_seen() {
    std::lock_guard lock(mutex_);
    seen_.clear();
    seen_.shrink_to_fit();
  }
  // Waits until at least n requests arrived (or the time-out); the count seen.
  std::size_t wait_seen(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock lock(mutex_);
    seen_cv_.wait_for(lock, timeout, [&] { return seen_.size() >= n; });
    return seen_.size();
  }
  httplib::Server& server() { return *server_; }

 private:
  std::unique_ptr<httplib::Server> server_;
  int port_ = -1;
  std::thread thread_;
  std::atomic<bool> ended_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable seen_cv_;
  Handler handler_;
  std::vector<SeenRequest> seen_;
};

// A port on 127.0.0.1 where nothing listens any more.
inline int closed_port() {
  TestHttpServer server;
  return server.port();
}

}  // namespace velmora::fakes
