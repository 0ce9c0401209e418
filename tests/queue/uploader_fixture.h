#pragma once
// A queue on disk, a web service on 127.0.0.1 that plays the API and the
// image storage, and an Uploader between them.
#include <map>
#include <mutex>

#include "harness/capture_log.h"
#include "fakes/fakes.h"
#include "harness/http_server.h"
#include "queue/uploader.h"
#include "queue_fixture.h"
#include "util/json.h"

namespace velmora::queue::testing {

class UploaderTest : public QueueFolder {
 public:
  using QueueFolder::clock;
  using QueueFolder::sql;
  using QueueFolder::store;

 protected:
  void SetUp() override {
    reopen();
    server.on([this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
    uploader = std::make_shared<uploader::Uploader>(store, http(), network, events, clock, /*allow_local_http=*/true);
    uploader->set_auth(auth());
  }

  static std::shared_ptr<diag::HttpClient> http() {
    diag::HttpClientOptions options;
    options.user_agent = "Velmora-Desktop/test";
    return std::shared_ptr<diag::HttpClient>(diag::make_http_client(options).value().release());
  }


  void enqueue(const std::string& id, std::int64_t captured_at, std::size_t image_bytes = 0) {
    auto c = sample_capture(id);
    c.captured_at = captured_at;
    if (image_bytes) {
      for (auto* image : {&c.images.original, &c.images.thumb, &c.images.tooltip}) image->assign(image_bytes, 'x');
    }
    ASSERT_TRUE(store->enqueue_capture(std::move(c)));
  }

  std::optional<store::QueuedCapture> row(const std::string& id) { return store->get(id).value(); }

  // The answer to a create call: one instruction per image, to our storage.
  std::string create_answer(const std::string& id) {
    auto c = row(id);
    util::json uploads = util::json::array();
    const std::pair<const char*, std::uint64_t> images[] = {
        {"original", c->original_size}, {"thumb", c->thumb_size}, {"tooltip", c->tooltip_size}};
    for (const auto& [variant, size] : images) {
      util::json headers = {{"Content-Type", "image/webp"}, {"Content-Length", content_length(size)}};
      for (const auto& [k, v] : extra_headers) headers[k] = v;
      uploads.push_back({{"variant", variant},
                         {"method", upload_method},
                         {"url", storage_url.empty() ? server.url("/storage/" + id + "/" + variant) : storage_url},
                         {"headers", headers},
                         {"expiresAt", "2030-01-01T00:00:00.000Z"}});
    }
    if (no_uploads) uploads = util::json::array();
    return util::json{{"data", {{"created", true}, {"uploads", uploads}}}}.dump();
  }

  void serve(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    const std::string prefix = "/api/v1/organisations/o1/activities";
    if (req.method == "POST" && req.path == prefix) {
      auto id = util::json::parse(req.body).at("id").get<std::string>();
      created.push_back(id);
      if (on_create) on_create();
      if (create_status != 200) {
        res.status = create_status;
        res.set_content(create_error_body, "application/json");
        return;
      }
      res.set_content(create_answer(id), "application/json");
    } else if (req.method == "PUT" && req.path.starts_with("/storage/")) {
      puts.push_back(req.path);
      put_bodies[req.path] = req.body;
      if (on_put) on_put();
      res.status = storage_status;
      if (storage_body_breaks) {
        // The status line and headers go out, then the connection drops mid-body.
        res.set_content_provider(100, "text/plain", [](std::size_t, std::size_t, httplib::DataSink& sink) {
          sink.write("abc", 3);
          return false;
        });
      }
    } else if (req.method == "POST" && req.path.ends_with("/uploaded")) {
      confirmed.push_back(req.path.substr(prefix.size() + 1, req.path.size() - prefix.size() - 10));
      res.set_content(R"({"data":{}})", "application/json");
    } else {
      res.status = 404;
    }
  }

  std::vector<std::string> events_named(const std::string& name) {
    std::vector<std::string> out;
    for (const auto& e : events->events()) {
      if (core::event_name(e) == name) out.push_back(core::serialize_ui_event(e)->dump());
    }
    return out;
  }

public:
  core::CoreAuth auth(const std::string& token = "token-1", const std::string& user = "u1") {
    return core::CoreAuth{token, clock->now_ms() + 3'600'000, server.url("/api/v1"), user, "o1", "d1"};
  }

  fakes::TestHttpServer server;
  std::shared_ptr<fakes::FakeNetworkMonitor> network = std::make_shared<fakes::FakeNetworkMonitor>();
  std::shared_ptr<fakes::RecordingEventSink> events = std::make_shared<fakes::RecordingEventSink>();
  std::shared_ptr<uploader::Uploader> uploader;

  std::mutex mutex;
  int create_status = 200;
  std::string create_error_body;
  int storage_status = 200;
  bool storage_body_breaks = false;
  std::function<std::string(std::uint64_t)> content_length = [](std::uint64_t n) { return std::to_string(n); };
  std::string storage_url;
  std::string upload_method = "PUT";
  bool no_uploads = false;
  std::map<std::string, std::string> extra_headers;
  std::function<void()> on_create, on_put;
  std::vector<std::string> created, puts, confirmed;
  std::map<std::string, std::string> put_bodies;  // by path
};

}  // namespace velmora::queue::testing
