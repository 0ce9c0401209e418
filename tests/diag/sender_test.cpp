// The diagnostics sender against a real server on 127.0.0.1.
#include "diag/sender.h"

#include "diag/ring.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "harness/capture_log.h"
#include "harness/http_server.h"
#include "fakes/report_source.h"
#include "util/json.h"

namespace velmora::diag {
namespace {

using namespace std::chrono_literals;

// Each test gets a live server, a fake report source signed in against the server's /api/v1/, and
// the default client; pass() runs one send_reports round.
class SenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source.set_version("2.0.4");
    source.set_auth(auth_for(server.url("/api/v1/")));
  }
  // The token is sent as "Bearer tok-1", and "o1" becomes the organisation part of the path.
  static core::CoreAuth auth_for(std::string base) {
    return core::CoreAuth{"tok-1", 0, std::move(base), "u1", "o1", "d1"};
  }
  void fill(int n) {
    for (int i = 1; i <= n; ++i) source.push("e" + std::to_string(i));
  }
  void pass() { send_reports(*client, source, options); }
  // Parses a request body and counts its reports array.
  std::size_t reports_in(const fakes::SeenRequest& r) { return util::json::parse(r.body)["reports"].size(); }

  fakes::TestHttpServer server;
  fakes::FakeReportSource source;
  std::shared_ptr<HttpClient> client = http_client().value();
  SenderOptions options;
};

// With no one signed in, no request is made and all 100 entries stay.
TEST_F(SenderTest, NoOneSignedInSendsNothing) {
  source.set_auth(std::nullopt);
  fill(100);
  server.answer(200);
  pass();
  EXPECT_TRUE(server.seen().empty());
  EXPECT_EQ(source.texts().size(), 100u);
}

// One pass sends at most the 20 oldest entries in one POST, removes them when the server takes
// them, and logs "diagnostics sent" with the status and count. The next pass sends the remaining
// 5.
TEST_F(SenderTest, SendsTheTwentyOldestAndDropsThemWhenTaken) {
  fill(25);
  server.answer(200);
  fakes::CaptureLog log;
  pass();
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/api/v1/organisations/o1/desktop/errors");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].header("User-Agent"), "Velmora-Desktop/" VELMORA_VERSION);
  auto reports = util::json::parse(seen[0].body)["reports"];
  ASSERT_EQ(reports.size(), 20u);
  EXPECT_EQ(reports[0]["message"], "e1");
  EXPECT_EQ(reports[19]["message"], "e20");
  EXPECT_EQ(source.texts(), (std::vector<std::string>{"e21", "e22", "e23", "e24", "e25"}));

  auto sent = log.find("diagnostics sent");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "velmora_desktop_lib::diag");
  EXPECT_EQ(fakes::CaptureLog::field(sent[0], "status"), "200");
  EXPECT_EQ(fakes::CaptureLog::field(sent[0], "count"), "20");

  pass();
  EXPECT_EQ(reports_in(server.seen()[1]), 5u);
  EXPECT_TRUE(source.texts().empty());
}

// 2xx, 3xx and the listed 4xx statuses count as taken and remove the entries; 401, 429, 500 and
// 503 keep them for a later pass. The source is emptied after each case, so every case starts with
// three entries.
TEST_F(SenderTest, RefusedTokenRateLimitAndServerErrorsKeepTheEntries) {
  struct Case {
    int status;
    bool taken;
  } cases[] = {{200, true},  {204, true},  {302, true},  {400, true},  {404, true},  {413, true},
               {422, true},  {401, false}, {429, false}, {500, false}, {503, false}};
  for (const auto& c : cases) {
    fill(3);
    server.answer(c.status);
    pass();
    EXPECT_EQ(source.texts().empty(), c.taken) << c.status;
    EXPECT_EQ(report_taken(c.status), c.taken) << c.status;
    while (!source.texts().empty()) source.remove({source.oldest(1)[0].seq});
  }
}

TEST_F(SenderTest, ExactlyTheSentEntriesLeaveTheRing) {
  fill(100);
  // While the report (e1..e20) is in flight, 10 records arrive: the ring,
  // full, drops e1..e10 itself. Removing 20 from the front would now lose
  // e21..e30, which were never sent.
  server.on([&](const httplib::Request&, httplib::Response& res) {
    for (int i = 1; i <= 10; ++i) source.push("late" + std::to_string(i));
    res.status = 200;
  });
  // Of 100, the ring drops e1..e10 for the late records, and removing the sent numbers takes
  // e11..e20. That leaves e21..e100 (80 entries) plus late1..late10, 90 in all.
  pass();
  auto left = source.texts();
  ASSERT_EQ(left.size(), 90u);
  EXPECT_EQ(left.front(), "e21");
  EXPECT_EQ(left[79], "e100");
  EXPECT_EQ(left.back(), "late10");
}

// report_body sorts keys and uses appVersion "0.0.0" when none is given. It leaves out an empty
// context, writes at (in milliseconds) as a UTC time with milliseconds, and escapes quotes in
// messages.
TEST_F(SenderTest, ReportBodyHasSortedKeysAndDefaults) {
  std::vector<ReportEntry> entries = {
      {1, 0, "error", "queue::store: disk \"full\"", util::json{{"os", "windows"}, {"code", "INTERNAL"}, {"n", 3}}},
      {2, 1'700'000'000'123, "warning", "diag: shell: window placement", util::json::object()},
  };
  EXPECT_EQ(report_body(entries, std::nullopt),
            R"({"reports":[{"appVersion":"0.0.0","context":{"code":"INTERNAL","n":3,"os":"windows"},"level":"error",)"
            R"("message":"queue::store: disk \"full\"","occurredAt":"1970-01-01T00:00:00.000Z"},)"
            R"({"appVersion":"0.0.0","level":"warning","message":"diag: shell: window placement",)"
            R"("occurredAt":"2023-11-14T22:13:20.123Z"}]})");
  // A given version replaces the default.
  EXPECT_NE(report_body({entries[0]}, "2.0.4").find(R"("appVersion":"2.0.4")"), std::string::npos);
}

// With no answer, the entries stay and the pass logs the network line instead of "diagnostics
// sent".
TEST_F(SenderTest, NoAnswerKeepsTheEntries) {
  source.set_auth(auth_for("http://127.0.0.1:" + std::to_string(fakes::closed_port()) + "/api"));
  fill(3);
  fakes::CaptureLog log;
  pass();
  EXPECT_EQ(source.texts().size(), 3u);
  EXPECT_EQ(log.find("diagnostics not sent (network)").size(), 1u);
  EXPECT_TRUE(log.find("diagnostics sent").empty());
}

// Sending is refused for an http address when only https is allowed, an unparseable URL, and a
// token with CR/LF; none reaches the server and all three entries stay.
TEST_F(SenderTest, AddressesThatAreNotAllowedSendNothing) {
  fill(3);
  server.answer(200);
  source.allow_local_http_ = false;  // the program's setting: https only
  pass();
  source.set_auth(auth_for("not a url"));
  pass();
  source.allow_local_http_ = true;
  source.set_auth(core::CoreAuth{"tok\r\nX: 1", 0, server.url("/api"), "u1", "o1", "d1"});
  pass();
  EXPECT_TRUE(server.seen().empty());
  EXPECT_EQ(source.texts().size(), 3u);
}

// With a 10 ms period, 45 entries leave in three passes of 20, 20 and 5; wait_seen(3) blocks until
// three requests have arrived.
TEST_F(SenderTest, RunsEveryPeriodUntilStopped) {
  server.answer(200);
  fill(45);
  options.period = 10ms;
  util::WakeNotice stop;
  std::thread task([&] { run_sender(source, options, stop); });
  server.wait_seen(3);
  stop.close();  // the pass under way still ends with its removal
  task.join();
  EXPECT_TRUE(source.texts().empty());
  auto seen = server.seen();
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(reports_in(seen[0]), 20u);
  EXPECT_EQ(reports_in(seen[1]), 20u);
  EXPECT_EQ(reports_in(seen[2]), 5u);
}

// Its first read of the ring throws.
struct ThrowingOnceSource : fakes::FakeReportSource {
  // exchange makes only the first call throw, even if calls come from several threads; later calls
  // read normally.
  std::vector<ReportEntry> oldest(std::size_t max) override {
    if (!thrown.exchange(true)) throw std::runtime_error("ring broken");
    return FakeReportSource::oldest(max);
  }
  std::atomic<bool> thrown{false};
};

// The exception from the first pass is logged as "background task failed" with its message. The
// loop goes on, and the next pass sends e1.
TEST_F(SenderTest, AThrowingPassIsLoggedAndTheTaskGoesOn) {
  fakes::CaptureLog log;
  ThrowingOnceSource throwing;
  throwing.set_auth(auth_for(server.url("/api/v1/")));
  throwing.push("e1");
  server.answer(200);
  options.period = 1ms;
  util::WakeNotice stop;
  std::thread task([&] { run_sender(throwing, options, stop); });
  server.wait_seen(1);
  stop.close();
  task.join();
  EXPECT_TRUE(throwing.texts().empty());
  auto failed = log.find("background task failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(fakes::CaptureLog::field(failed[0], "error"), "ring broken");
}

// close() must cut short an hour-long wait, or join would hang. The source is empty, so no request
// is expected either way.
TEST_F(SenderTest, StoppingEndsAWaitOfAnyLength) {
  options.period = 1h;
  util::WakeNotice stop;
  std::thread task([&] { run_sender(source, options, stop); });
  stop.close();
  task.join();
  EXPECT_TRUE(server.seen().empty());
}

TEST_F(SenderTest, EndsAtOnceWithoutAClient) {
  // When make_client fails, run_sender returns at once even though stop is never closed; otherwise
  // this call would not return.
  options.make_client = [] { return error::BridgeResult<std::shared_ptr<HttpClient>>(error::fail(
                                 error::ErrorCode::Internal, "could not build the HTTP client")); };
  options.period = 1ms;
  fill(3);
  util::WakeNotice never_closed;
  run_sender(source, options, never_closed);  // returns: nothing to send with
  EXPECT_TRUE(server.seen().empty());
}

}  // namespace
}  // namespace velmora::diag

namespace velmora::diag {
namespace {

// RingReportSource reads DiagState for the sender. oldest gives text, level, at, context and a
// distinct seq for each entry; remove takes seqs, and app_version comes from the ring.
TEST(RingReportSourceTest, ReadsAndRemovesThroughTheRing) {
  DiagState ring;
  ring.set_app_version("2.0.4");
  ring.push(DiagEntry{"core: one", "error", util::json{{"os", "linux"}}, 10});
  ring.push(DiagEntry{"core: two", "warning", util::json::object(), 20});
  RingReportSource source(ring);
  auto entries = source.oldest(5);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].text, "core: one");
  EXPECT_EQ(entries[0].level, "error");
  EXPECT_EQ(entries[0].at, 10);
  EXPECT_EQ(entries[0].context["os"], "linux");
  EXPECT_NE(entries[0].seq, entries[1].seq);
  EXPECT_EQ(source.app_version(), std::optional<std::string>("2.0.4"));
  source.remove({entries[0].seq});
  ASSERT_EQ(ring.size(), 1u);
  EXPECT_EQ(ring.oldest(1)[0].text, "core: two");
}

}  // namespace
}  // namespace velmora::diag
