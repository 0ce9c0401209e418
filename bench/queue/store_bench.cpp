// Capture queue figures: enqueue with realistic image sizes, a listing of 500
// captures with thumbnails, and the status of a 10,000-row queue.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "queue/store.h"

namespace velmora::queue {
namespace {

namespace fs = std::filesystem;

// A constant now_ms keeps any time the store records the same on every run.
class FixedClock : public core::Clock {
 public:
  std::int64_t now_ms() const override { return 1'700'000'000'000; }
};

// The fixed seed 42 makes each call return the same bytes, and random bytes leave the payload
// incompressible, like encoded images.
std::vector<std::uint8_t> noise(std::size_t n) {
  std::mt19937 random(42);
  std::vector<std::uint8_t> out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(random());
  return out;
}

// Each Folder gets a random name under the temporary directory; the destructor removes it with an
// error_code overload, so a failed removal does not throw.
struct Folder {
  Folder() : path(fs::temp_directory_path() / fmt::format("velmora-queue-bench-{}", std::random_device{}())) {}
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

// A store that fails to open throws runtime_error with the error's display text, which aborts the
// benchmark.
std::shared_ptr<store::Store> open_store(const Folder& f) {
  auto s = store::open(f.path, std::make_shared<FixedClock>());
  if (!s) throw std::runtime_error(s.error().display());
  return *s;
}

// Rows written directly, in one transaction; with a thumb file each when asked.
void fill(store::Store& s, int rows, bool thumbs) {
  // All inserts go into one string that is wrapped in BEGIN and COMMIT and executed once at the
  // end, so the whole fill commits once.
  std::string sql = "BEGIN;";
  const auto thumb = noise(4 * 1024);
  for (int i = 0; i < rows; ++i) {
    auto id = fmt::format("c{:06}", i);
    // Multiples of 10 are failed, other multiples of 3 are done, and the rest are pending: i=0 and
    // 30 are failed, 3 and 9 are done, 1 is pending.
    const char* state = i % 10 == 0 ? "failed" : i % 3 == 0 ? "done" : "pending";
    // Even rows belong to u0 and odd rows to u1, so 1000 rows give u0 500 rows and 20000 give it
    // 10,000; capture times fall by 1000 ms per row.
    sql += fmt::format(
        "INSERT INTO captures ({}) VALUES ('{}', 'u{}', 'o1', 'p1', 't1', NULL, {}, 5, 100, 50, 3, 'Title', 'App', 1, "
        "'image/webp', 250000, 4096, 30000, '{}', 0, NULL, NULL, 1, 1700000000000, NULL);",
        store::kColumns, id, i % 2, 1'700'000'000'000 - i * 1000, state);
    // Each row gets a 4 KiB noise thumb in its capture folder, so the listing has real files to
    // read.
    if (thumbs) {
      fs::create_directories(s.capture_folder(id));
      std::ofstream(s.capture_folder(id) / "thumb.webp", std::ios::binary)
          .write(reinterpret_cast<const char*>(thumb.data()), static_cast<std::streamsize>(thumb.size()));
    }
  }
  // A second connection to the store's database file, with the store's busy timeout, writes the
  // rows while the store stays open.
  auto c = sqlite::Connection::open((s.folder() / store::kDatabaseFile).string(), store::kBusyTimeoutMs);
  if (!c) throw std::runtime_error(c.error().display());
  auto r = c->exec(sql + "COMMIT;");
  if (!r) throw std::runtime_error(r.error().display());
}

// The store and folder live for the whole loop, so each enqueue adds to a queue that keeps
// growing, and every iteration uses a fresh id such as e00000000, e00000001.
void Enqueue(benchmark::State& state) {
  Folder f;
  auto s = open_store(f);
  queue::NewCapture c;
  c.user_id = "u1";
  c.organisation_id = "o1";
  c.project_id = "p1";
  c.task_id = "t1";
  c.captured_at = 1'700'000'000'000;
  c.interval_minutes = 5;
  c.images.original = noise(250 * 1024);  // 1920 wide, quality 70
  c.images.tooltip = noise(30 * 1024);    // 300 high
  c.images.thumb = noise(5 * 1024);       // 100 high
  c.images.monitor_count = 1;
  int n = 0;
  for (auto _ : state) {
    c.id = fmt::format("e{:08}", n++);
    if (!s->enqueue(c)) state.SkipWithError("enqueue failed");
  }
}
BENCHMARK(Enqueue)->Unit(benchmark::kMillisecond);

// Of the 1000 filled rows, 500 belong to u0, and the check demands exactly 500 back. The same
// store serves every iteration, unlike the first-call variant below.
void RecentCaptures500(benchmark::State& state) {
  Folder f;
  auto s = open_store(f);
  fill(*s, 1000, true);
  RecentCapturesQuery q{"p1", std::string("t1"), std::nullopt, 0, 500};
  for (auto _ : state) {
    auto r = s->recent_captures("u0", q);
    if (!r || r->size() != 500) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(RecentCaptures500)->Unit(benchmark::kMillisecond);

// The first listing after the queue opens: every thumbnail read from disk.
void RecentCaptures500FirstCall(benchmark::State& state) {
  // The filling store is a temporary released at the end of this statement; each iteration then
  // opens a fresh store with the clock paused, so only the listing is timed.
  Folder f;
  fill(*open_store(f), 1000, true);
  RecentCapturesQuery q{"p1", std::string("t1"), std::nullopt, 0, 500};
  for (auto _ : state) {
    state.PauseTiming();
    auto s = open_store(f);
    state.ResumeTiming();
    auto r = s->recent_captures("u0", q);
    if (!r || r->size() != 500) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(RecentCaptures500FirstCall)->Unit(benchmark::kMillisecond);

void QueueStatus10k(benchmark::State& state) {
  Folder f;
  auto s = open_store(f);
  // 20000 rows split evenly between u0 and u1.
  fill(*s, 20000, false);  // 10,000 rows of the user asked for
  for (auto _ : state) {
    auto r = s->queue_status("u0");
    if (!r) state.SkipWithError("status failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(QueueStatus10k)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora::queue

BENCHMARK_MAIN();
