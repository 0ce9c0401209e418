// Drains a backlog of queued captures against a web service on 127.0.0.1 and
// reports captures per second and CPU time per capture.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <random>

#include "fakes/fakes.h"
#include "fakes/http_server.h"
#include "queue/store.h"
#include "queue/uploader.h"
#include "util/json.h"

using namespace velmora;

int main(int argc, char** argv) {
  int count = argc > 1 ? std::atoi(argv[1]) : 1000;
  auto root = std::filesystem::temp_directory_path() / ("velmora-bench-" + std::to_string(std::random_device()()));
  auto clock = std::make_shared<fakes::FakeClock>();
  auto store = queue::store::open(root / "queue", clock).value();

  std::vector<std::uint8_t> original(200'000, 7), thumb(5'000, 8), tooltip(30'000, 9);
  for (int i = 0; i < count; ++i) {
    queue::NewCapture c;
    c.id = "b" + std::to_string(i);
    c.user_id = "u1";
    c.organisation_id = "o1";
    c.project_id = "p1";
    c.captured_at = 1'000 + i;
    c.interval_minutes = 5;
    c.images.original = original;
    c.images.thumb = thumb;
    c.images.tooltip = tooltip;
    c.images.monitor_count = 1;
    if (!store->enqueue_capture(std::move(c))) return 1;
  }

  fakes::TestHttpServer server;
  server.on([&](const httplib::Request& req, httplib::Response& res) {
    if (req.method == "POST" && req.path.ends_with("/activities")) {
      auto id = util::json::parse(req.body).at("id").get<std::string>();
      util::json uploads = util::json::array();
      for (const char* v : {"original", "thumb", "tooltip"}) {
        uploads.push_back({{"variant", v}, {"method", "PUT"}, {"url", server.url("/s/" + id + "/" + v)},
                           {"headers", util::json::object()}, {"expiresAt", "2030-01-01T00:00:00.000Z"}});
      }
      res.set_content(util::json{{"data", {{"created", true}, {"uploads", uploads}}}}.dump(), "application/json");
    } else {
      res.set_content(R"({"data":{}})", "application/json");
    }
  });

  diag::HttpClientOptions options;
  options.user_agent = "bench";
  std::shared_ptr<diag::HttpClient> http(diag::make_http_client(options).value().release());
  auto network = std::make_shared<fakes::FakeNetworkMonitor>();
  auto events = std::make_shared<fakes::RecordingEventSink>();
  queue::uploader::Uploader up(store, http, network, events, clock, true);
  up.set_auth(core::CoreAuth{"t", clock->now_ms() + 86'400'000, server.url("/api/v1"), "u1", "o1", "d1"});

  auto wall0 = std::chrono::steady_clock::now();
  std::clock_t cpu0 = std::clock();
  int uploaded = 0;
  while (up.run_pass().kind == queue::uploader::PassKind::Uploaded) ++uploaded;
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  double cpu = static_cast<double>(std::clock() - cpu0) / CLOCKS_PER_SEC;

  std::printf("uploaded %d of %d captures in %.2f s: %.1f captures/s, %.2f ms CPU per capture (process, both ends)\n",
              uploaded, count, wall, uploaded / wall, 1000.0 * cpu / uploaded);
  store.reset();
  std::filesystem::remove_all(root);
  return uploaded == count ? 0 : 1;
}
