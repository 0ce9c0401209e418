// Soak: N captures (default 10,000) through the real uploader against a web
// service on 127.0.0.1 that fails at random (server errors, stalls past the
// time-out, dropped connections, refused tokens renewed by signing in again).
// Checks that every capture is confirmed exactly once and ends done (none
// failed, none left pending); reports time, captures/s, peak and sampled memory. Bounded in
// passes and wall time: it stops by itself.
//   velmora_bench_upload_soak [N] [seed]
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "fakes/fakes.h"
#include "harness/flaky_service.h"
#include "queue/store.h"
#include "queue/uploader.h"

using namespace velmora;
using Clock = std::chrono::steady_clock;

namespace {

long resident_kb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Events are dropped: a recording sink would grow with every pass.
struct DroppingSink : core::EventSink {
  void emit(core::UiEvent) override {}
};

std::vector<std::uint8_t> bytes(std::size_t n, std::uint8_t v) { return std::vector<std::uint8_t>(n, v); }

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 10'000;
  const unsigned seed = argc > 2 ? static_cast<unsigned>(std::atol(argv[2])) : std::random_device()();
  constexpr auto kWallLimit = std::chrono::minutes(30);
  std::printf("soak: %d captures, seed %u\n", count, seed);

  auto root = std::filesystem::temp_directory_path() / ("velmora-soak-" + std::to_string(getpid()));
  auto clock = std::make_shared<fakes::FakeClock>();
  auto store = queue::store::open(root / "queue", clock).value();
  for (int i = 0; i < count; ++i) {
    queue::NewCapture c;
    c.id = "s" + std::to_string(i);
    c.user_id = "u1";
    c.organisation_id = "o1";
    c.project_id = "p1";
    c.captured_at = 1'000 + i;
    c.interval_minutes = 5;
    c.images.original = bytes(20'000, 7);
    c.images.thumb = bytes(1'000, 8);
    c.images.tooltip = bytes(4'000, 9);
    c.images.content_type = "image/webp";
    c.images.monitor_count = 1;
    if (!store->enqueue_capture(std::move(c))) return 1;
  }

  fakes::FlakyService service(seed, std::chrono::milliseconds(60));
  diag::HttpClientOptions options;
  options.user_agent = "soak";
  std::shared_ptr<diag::HttpClient> http(diag::make_http_client(options).value().release());
  auto network = std::make_shared<fakes::FakeNetworkMonitor>();
  auto events = std::make_shared<DroppingSink>();
  queue::uploader::UploaderTimings timings;
  timings.api_timeout = std::chrono::milliseconds(30);
  timings.image_timeout = std::chrono::milliseconds(30);
  queue::uploader::Uploader up(store, http, network, events, clock, true, timings);
  int token = 0;
  auto sign_in = [&] {
    up.set_auth(core::CoreAuth{"t" + std::to_string(++token), clock->now_ms() + 86'400'000'000, service.base(), "u1",
                               "o1", "d1"});
  };
  sign_in();

  const auto start = Clock::now();
  std::vector<long> samples;  // resident memory after each tenth of the passes that uploaded
  int uploaded = 0, renewals = 0;
  long passes = 0;
  const long max_passes = 50L * count + 1000;
  while (passes++ < max_passes && Clock::now() - start < kWallLimit) {
    auto r = up.run_pass();
    if (r.kind == queue::uploader::PassKind::Uploaded) {
      service.forget_requests();  // the test server's own record is not the uploader's memory
      if (++uploaded % std::max(1, count / 10) == 0) samples.push_back(resident_kb());
    }
    if (r.kind == queue::uploader::PassKind::TokenWait) {
      sign_in();
      ++renewals;
    }
    if (r.kind == queue::uploader::PassKind::Idle) {
      if (!r.earliest_retry) break;
      clock->set(*r.earliest_retry);
    }
  }
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();

  auto confirmations = service.confirmations();
  int once = 0, twice = 0, never = 0, pending = 0, failed = 0;
  for (int i = 0; i < count; ++i) {
    const auto id = "s" + std::to_string(i);
    const int n = confirmations.count(id) ? confirmations[id] : 0;
    (n == 1 ? once : n == 0 ? never : twice)++;
    auto row = store->get(id).value();
    if (row && row->state == queue::store::CaptureState::Failed) {
      ++failed;
    } else if (!row || row->state != queue::store::CaptureState::Done) {
      ++pending;
    }
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);

  std::printf("%ld passes, %d token renewals in %.1f s: %.1f captures/s\n", passes, renewals, wall, count / wall);
  std::printf("confirmed once %d, more than once %d, never %d; failed %d, left pending %d\n", once, twice, never, failed,
              pending);
  std::printf("peak resident %ld MiB; resident at each tenth (MiB):", usage.ru_maxrss / 1024);
  for (long kb : samples) std::printf(" %.1f", kb / 1024.0);
  std::printf("\n");

  store.reset();
  std::filesystem::remove_all(root);
  return once == count && failed == 0 && pending == 0 ? 0 : 1;
}
