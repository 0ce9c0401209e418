// Drains queued captures against a web service on 127.0.0.1, beside two
// anchors run to the same server in the same round: a plain libcurl loop that
// makes the same five requests per capture, and the same loop plus one
// synchronous = FULL commit per capture to a database in write-ahead-log
// mode (the least a queue that keeps its rule must pay). Each round fills a
// fresh queue of N pending rows (plus N uploaded rows of the last day), then
// times the anchors and the upload worker over the same number of captures;
// the figures are the worker's rate over each anchor's, within each round,
// as the median and the range over the rounds. The program's HTTP client
// making the loop's requests with no queue is timed too, to tell the
// client's cost from the worker's.
//
//   velmora_bench_upload_drain [captures per round = 300] [rounds = 3] [queue sizes = 300,3000,30000]
#include <curl/curl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <span>
#include <sstream>

#include "fakes/fakes.h"
#include "harness/http_server.h"
#include "queue/store.h"
#include "queue/uploader.h"
#include "util/json.h"

using namespace velmora;
namespace fs = std::filesystem;

namespace {

// A fixed millisecond time that the store clock, the filled rows, the anchor's commits and the
// uploader's auth are all measured from.
constexpr std::int64_t kNow = 1'700'000'000'000;

// Variant 0 is the 200,000-byte original, 1 the 5,000-byte thumb and 2 the 30,000-byte tooltip, in
// the order of the file names, variant names and sizeBytes below. The static vectors are built
// once and returned by reference.
const std::vector<std::uint8_t>& image(int variant) {
  static const auto make = [](std::size_t n, std::uint8_t v) { return std::vector<std::uint8_t>(n, v); };
  static const std::vector<std::uint8_t> images[] = {make(200'000, 7), make(5'000, 8), make(30'000, 9)};
  return images[variant];
}

double process_cpu() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Both fields are taken by the process as a whole, so the in-process test server's work counts
// alongside the client's.
struct Figure {
  double per_second = 0;
  double cpu_ms = 0;  // process CPU per capture, both ends
};

template <class F>
Figure timed(int captures, F&& run) {
  auto wall0 = std::chrono::steady_clock::now();
  double cpu0 = process_cpu();
  int done = run();
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  double cpu = process_cpu() - cpu0;
  if (done != captures) {
    std::fprintf(stderr, "only %d of %d captures went through\n", done, captures);
    std::exit(1);
  }
  return {done / wall, 1000.0 * cpu / done};
}

// SQLITE_OK and SQLITE_DONE both count as success, so the same helper checks opens, exec calls and
// the step of an insert; any other code exits.
void check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE) {
    std::fprintf(stderr, "fill: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
}

// A queue of `rows` pending captures of u1 (the oldest `with_files` with their
// images) and as many uploaded ones, written straight into the database.
void fill(const fs::path& folder, int rows, int with_files) {
  { auto made = queue::store::open(folder, std::make_shared<fakes::FakeClock>(kNow)).value(); }
  // The store opened and released in the block above runs first, so these raw writes go into the
  // database the store itself created.
  sqlite3* db = nullptr;
  check(sqlite3_open((folder / queue::store::kDatabaseFile).string().c_str(), &db), db);
  // A single transaction around all 2*rows inserts: a queue size of 30000 commits 60,000 rows at
  // once.
  check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
  sqlite3_stmt* insert = nullptr;
  check(sqlite3_prepare_v2(db,
                           "INSERT INTO captures VALUES (?1, 'u1', 'o1', 'p1', 't1', NULL, ?2, 5, 120, 80, 3, "
                           "'Quarterly report.docx', 'Writer', 1, 'image/webp', 200000, 5000, 30000, ?3, 0, NULL, "
                           "NULL, ?4, ?4, ?5)",
                           -1, &insert, nullptr),
        db);
  // The first `rows` iterations write pending ids with prefix q; the rest write done ids with
  // prefix d, numbered on from `rows`. With rows=300 that gives q000000 to q000299, then d000300
  // onward.
  for (int i = 0; i < 2 * rows; ++i) {
    bool pending = i < rows;
    auto id = fmt::format("{}{:06}", pending ? 'q' : 'd', i);
    // SQLITE_TRANSIENT makes SQLite copy the id, which is a local string destroyed each iteration;
    // the state literals outlive the statement, so SQLITE_STATIC is enough.
    sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    // Pending captures are one hour old and ordered by i; done ones are 90,000,000 ms, or 25
    // hours, old.
    sqlite3_bind_int64(insert, 2, pending ? kNow - 3'600'000 + i : kNow - 90'000'000 + i);
    sqlite3_bind_text(insert, 3, pending ? "pending" : "done", -1, SQLITE_STATIC);
    sqlite3_bind_int64(insert, 4, kNow - 3'600'000);
    // The fifth parameter is null for pending rows and one minute before kNow for done ones. Every
    // slot is rebound each iteration, so no value carries over after the reset.
    if (pending) {
      sqlite3_bind_null(insert, 5);
    } else {
      sqlite3_bind_int64(insert, 5, kNow - 60'000);
    }
    check(sqlite3_step(insert), db);
    // The reset lets the same prepared statement be stepped again for the next row.
    sqlite3_reset(insert);
    // Only pending rows with i below with_files, the earliest captured, get their three image
    // files.
    if (pending && i < with_files) {
      auto dir = folder / queue::store::kImagesFolder / id;
      fs::create_directories(dir);
      const char* names[] = {"original.webp", "thumb.webp", "tooltip.webp"};
      for (int v = 0; v < 3; ++v) {
        std::ofstream(dir / names[v], std::ios::binary)
            .write(reinterpret_cast<const char*>(image(v).data()), static_cast<std::streamsize>(image(v).size()));
      }
    }
  }
  sqlite3_finalize(insert);
  check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
  sqlite3_close(db);
}

// This is libcurl's write callback. It returns size*count, telling libcurl every byte was taken;
// any other value would abort the transfer. It stores only the length, as spaces.
std::size_t discard(char*, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(size * count, ' ');
  return size * count;
}

// The doubled braces are fmt's escape for literal braces. The sizeBytes values match image(v), so
// the announced sizes equal the bodies the loops send.
std::string capture_body(const std::string& id) {
  return fmt::format(
      R"({{"id":"{}","capturedAt":"2023-11-14T21:13:20.000Z","intervalMinutes":5,"keyboardCount":120,)"
      R"("mouseCount":80,"idleSeconds":3,"activeWindowTitle":"Quarterly report.docx","activeAppName":"Writer",)"
      R"("projectId":"p1","taskId":"t1","customTaskName":null,"monitorCount":1,"variants":[)"
      R"({{"variant":"original","contentType":"image/webp","sizeBytes":200000}},)"
      R"({{"variant":"thumb","contentType":"image/webp","sizeBytes":5000}},)"
      R"({{"variant":"tooltip","contentType":"image/webp","sizeBytes":30000}}]}})",
      id);
}

// A database in write-ahead-log mode with synchronous = FULL, for one commit per capture.
sqlite3* anchor_database(const fs::path& path) {
  // The folder is new for each round and size, so CREATE TABLE meets no existing table. Each later
  // insert runs in autocommit, so under synchronous = FULL each one is its own synced commit.
  sqlite3* db = nullptr;
  check(sqlite3_open(path.string().c_str(), &db), db);
  check(sqlite3_exec(db,
                     "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; "
                     "CREATE TABLE uploaded (id TEXT PRIMARY KEY NOT NULL, done_at INTEGER NOT NULL)",
                     nullptr, nullptr, nullptr),
        db);
  return db;
}

// The same five requests per capture as the worker, on one reused handle;
// with `db`, one commit per capture after its confirmation.
int curl_loop(CURL* h, const fakes::TestHttpServer& server, const std::string& prefix, int captures,
              sqlite3* db = nullptr) {
  // An empty "Expect:" header stops libcurl from adding Expect: 100-continue to large bodies,
  // which would cost an extra round trip before each upload.
  curl_slist* json = curl_slist_append(nullptr, "Content-Type: application/json");
  json = curl_slist_append(json, "Authorization: Bearer t");
  json = curl_slist_append(json, "Expect:");
  curl_slist* put = curl_slist_append(nullptr, "Content-Type: image/webp");
  put = curl_slist_append(put, "Expect:");
  std::string answer;
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &discard);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
  const std::string create = server.url("/api/v1/organisations/o1/activities");
  auto perform = [&](const std::string& url, const char* method, curl_slist* headers, const void* body,
                     std::size_t size) {
    answer.clear();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    // POST mode sends the body from POSTFIELDS; CUSTOMREQUEST then replaces the method name, so
    // PUT uploads travel the same way.
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method);
    // The size is set explicitly, so libcurl does not measure the body with strlen; the binary
    // images and the empty confirmation body both rely on this.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(size));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body);
    // A request counts only when the transfer succeeds and the status is exactly 200.
    long status = 0;
    return curl_easy_perform(h) == CURLE_OK && curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
           status == 200;
  };
  int done = 0;
  for (int i = 0; i < captures; ++i) {
    auto id = fmt::format("{}{:06}", prefix, i);
    auto body = capture_body(id);
    bool ok = perform(create, "POST", json, body.data(), body.size());
    const char* variants[] = {"original", "thumb", "tooltip"};
    // The `ok &&` guard stops a capture's uploads after its first failure, and the confirmation
    // below is then skipped too.
    for (int v = 0; ok && v < 3; ++v) {
      ok = perform(server.url(fmt::format("/s/{}/{}", id, variants[v])), "PUT", put, image(v).data(),
                   image(v).size());
    }
    ok = ok && perform(create + "/" + id + "/uploaded", "POST", json, "", 0);
    // The statement is prepared and finalised once per capture; its insert commits on its own, so
    // each confirmed capture pays one synced commit, stamped kNow + i.
    if (ok && db) {
      sqlite3_stmt* insert = nullptr;
      ok = sqlite3_prepare_v2(db, "INSERT INTO uploaded VALUES (?1, ?2)", -1, &insert, nullptr) == SQLITE_OK &&
           sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
           sqlite3_bind_int64(insert, 2, kNow + i) == SQLITE_OK && sqlite3_step(insert) == SQLITE_DONE;
      sqlite3_finalize(insert);
    }
    // The loop stops at the first failed capture. `done` counts only complete captures, and
    // timed() then reports any shortfall.
    if (!ok) break;
    ++done;
  }
  curl_slist_free_all(json);
  curl_slist_free_all(put);
  return done;
}

// The same five requests through the program's HTTP client, with no queue:
// what the client costs over the plain loop, apart from the worker's own work.
int client_loop(diag::HttpClient& http, const fakes::TestHttpServer& server, const std::string& prefix, int captures) {
  const std::string create = server.url("/api/v1/organisations/o1/activities");
  // The JSON requests carry the bearer token (the check is that the type starts with 'a'), while
  // the image PUTs do not, matching the curl loop's two header lists.
  auto perform = [&](const std::string& url, const char* method, const char* type, std::span<const std::uint8_t> body) {
    diag::HttpRequest request;
    request.method = method;
    request.url = url;
    request.headers.push_back({"Content-Type", type});
    if (type[0] == 'a') diag::bearer(request, "t");
    // The request gets a span over `body` or the shared image, both of which stay alive through
    // the send in this iteration.
    request.borrowed_body = body;
    request.timeout = std::chrono::seconds(60);
    auto answer = http.send(request);
    return answer && answer.value().status == 200;
  };
  // Reinterprets a string's characters as bytes without copying, to give the JSON bodies a span.
  auto bytes = [](std::string_view s) { return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); };
  int done = 0;
  for (int i = 0; i < captures; ++i) {
    auto id = fmt::format("{}{:06}", prefix, i);
    auto body = capture_body(id);
    bool ok = perform(create, "POST", "application/json", bytes(body));
    const char* variants[] = {"original", "thumb", "tooltip"};
    for (int v = 0; ok && v < 3; ++v) {
      ok = perform(server.url(fmt::format("/s/{}/{}", id, variants[v])), "PUT", "image/webp", image(v));
    }
    // An empty span gives the confirmation POST an empty body, as the curl loop does.
    ok = ok && perform(create + "/" + id + "/uploaded", "POST", "application/json", {});
    if (!ok) break;
    ++done;
  }
  return done;
}

struct Spread {
  double median = 0, min = 0, max = 0;
};

// The median is the element at index size/2 of a sorted copy: with 3 rounds it is the second
// value, and with 4 the upper of the middle two. At least one value is expected.
Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

// One value per round, each of `of` over the same round's `over`.
std::vector<double> ratios(const std::vector<Figure>& of, const std::vector<Figure>& over) {
  std::vector<double> out;
  for (std::size_t i = 0; i < of.size(); ++i) out.push_back(of[i].per_second / over[i].per_second);
  return out;
}

// Formats a spread such as "0.50x (0.45-0.55)".
std::string ratio_text(const Spread& s) { return fmt::format("{:.2f}x ({:.2f}-{:.2f})", s.median, s.min, s.max); }

}  // namespace

int main(int argc, char** argv) {
  const int captures = argc > 1 ? std::atoi(argv[1]) : 300;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  std::vector<int> sizes;
  std::stringstream list(argc > 3 ? argv[3] : "300,3000,30000");
  // Each queue size is raised to at least the captures per round, so a round can always drain
  // `captures` pending rows; "100" with 300 captures becomes 300.
  for (std::string item; std::getline(list, item, ',');) sizes.push_back(std::max(std::atoi(item.c_str()), captures));
  // A random name keeps concurrent or leftover runs from sharing a folder.
  const auto root = fs::temp_directory_path() / fmt::format("velmora-bench-drain-{}", std::random_device()());

  // libcurl's global setup comes before any easy handle is made.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  fakes::TestHttpServer server;
  // Creating an activity returns three PUT upload URLs on this same server, under
  // /s/<id>/<variant>. Every other request, the uploads and the confirmation included, gets
  // {"data":{}}.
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
  // One easy handle is reused by every libcurl loop, in every round, so its connection can be
  // reused as in the worker.
  CURL* easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_USERAGENT, "bench");

  // Keyed by queue size, with one Figure per round in each vector.
  std::map<int, std::vector<Figure>> agent, loop, committed, client;
  // Rounds are interleaved: each round visits every size and times libcurl, libcurl with FULL, the
  // client and then the worker back to back, so a slow spell on the machine affects all of them in
  // that round.
  for (int round = 0; round < rounds; ++round) {
    for (int size : sizes) {
      const auto folder = root / fmt::format("r{}-{}", round, size);
      fill(folder, size, captures);
      loop[size].push_back(
          timed(captures, [&] { return curl_loop(easy, server, fmt::format("k{}-{}-", round, size), captures); }));
      // The anchor database lives in the round's folder, so it is deleted with that folder below.
      sqlite3* anchor = anchor_database(folder / "anchor.sqlite3");
      committed[size].push_back(timed(
          captures, [&] { return curl_loop(easy, server, fmt::format("f{}-{}-", round, size), captures, anchor); }));
      sqlite3_close(anchor);
      client[size].push_back(
          timed(captures, [&] { return client_loop(*http, server, fmt::format("c{}-{}-", round, size), captures); }));

      auto clock = std::make_shared<fakes::FakeClock>(kNow);
      auto store = queue::store::open(folder, clock).value();
      auto up = std::make_shared<queue::uploader::Uploader>(store, http, std::make_shared<fakes::FakeNetworkMonitor>(),
                                                            std::make_shared<fakes::RecordingEventSink>(), clock, true);
      // The auth expires 86,400,000 ms, or a day, after kNow, and its token "t" is the same bearer
      // the loops send.
      up->set_auth(core::CoreAuth{"t", kNow + 86'400'000, server.url("/api/v1"), "u1", "o1", "d1"});
      agent[size].push_back(timed(captures, [&] {
        int uploaded = 0;
        while (uploaded < captures && up->run_pass().kind == queue::uploader::PassKind::Uploaded) ++uploaded;
        return uploaded;
      }));
      // The worker holds the store, so it is released first, and both are gone before the folder's
      // files are removed.
      up.reset();
      store.reset();
      fs::remove_all(folder);
    }
  }
  curl_easy_cleanup(easy);

  std::printf("%d captures per round, %d interleaved rounds: median (min-max) over the rounds; CPU is the\n"
              "process's (both ends) per capture; a ratio is the worker's (or client's) rate over the anchor's in\n"
              "the same round\n",
              captures, rounds);
  // Rates are summarised as a median with a range; CPU is reported as its median alone.
  auto rate = [](const std::vector<Figure>& f) {
    std::vector<double> v;
    for (const auto& x : f) v.push_back(x.per_second);
    return spread(v);
  };
  auto cpu = [](const std::vector<Figure>& f) {
    std::vector<double> v;
    for (const auto& x : f) v.push_back(x.cpu_ms);
    return spread(v).median;
  };
  std::printf("%8s %14s %11s %14s %11s %14s %11s %16s %11s\n", "queued", "worker cap/s", "worker CPU", "client cap/s",
              "client CPU", "libcurl cap/s", "libcurl CPU", "+FULL cap/s", "+FULL CPU");
  for (int size : sizes) {
    std::printf("%8d %14.1f %8.2f ms %14.1f %8.2f ms %14.1f %8.2f ms %16.1f %8.2f ms\n", size, rate(agent[size]).median,
                cpu(agent[size]), rate(client[size]).median, cpu(client[size]), rate(loop[size]).median,
                cpu(loop[size]), rate(committed[size]).median, cpu(committed[size]));
  }
  // The ratio table compares within each round before taking the median, so the median ratio need
  // not equal the ratio of the medians above.
  std::printf("\n%8s %24s %24s %24s\n", "queued", "worker / libcurl", "worker / libcurl+FULL", "client / libcurl");
  for (int size : sizes) {
    std::printf("%8d %24s %24s %24s\n", size, ratio_text(spread(ratios(agent[size], loop[size]))).c_str(),
                ratio_text(spread(ratios(agent[size], committed[size]))).c_str(),
                ratio_text(spread(ratios(client[size], loop[size]))).c_str());
  }
  // Each round's folder was already removed, so this clears the root folder and anything left in
  // it.
  fs::remove_all(root);
  return 0;
}
