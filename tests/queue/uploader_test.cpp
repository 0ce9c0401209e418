#include "queue/uploader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "uploader_fixture.h"

namespace velmora::queue::testing {
namespace {

using uploader::PassKind;
using store::CaptureState;

TEST_F(UploaderTest, BacklogDrainsOldestFirstWithoutWaiting) {
  const int n = 200;
  for (int i = 0; i < n; ++i) enqueue("c" + std::to_string(i), 1'000 + (i * 7919) % n);  // shuffled times
  for (int i = 0; i < n; ++i) ASSERT_EQ(uploader->run_pass().kind, PassKind::Uploaded) << i;
  EXPECT_EQ(uploader->run_pass(), (uploader::PassResult{PassKind::Idle, std::nullopt}));

  std::vector<std::int64_t> times;
  for (const auto& id : created) times.push_back(row(id)->captured_at);
  EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
  EXPECT_EQ(created.size(), static_cast<std::size_t>(n));
  EXPECT_EQ(confirmed, created);
  EXPECT_EQ(puts.size(), static_cast<std::size_t>(3 * n));
  for (const auto& id : created) EXPECT_EQ(row(id)->state, CaptureState::Done);
}

TEST_F(UploaderTest, ImagesGoWithTheirHeadersAndNeverTheToken) {
  extra_headers = {{"x-meta", "v1"}, {"Host", "elsewhere.example"}};
  content_length = [](std::uint64_t n) { return " " + std::to_string(n) + " "; };
  enqueue("c1", 1, 1234);
  ASSERT_EQ(uploader->run_pass().kind, PassKind::Uploaded);
  auto seen = server.seen();
  int put_count = 0;
  for (const auto& r : seen) {
    if (r.method == "POST") {
      EXPECT_EQ(r.header("Authorization"), "Bearer token-1");
    }
    if (r.method != "PUT") continue;
    ++put_count;
    EXPECT_FALSE(r.header("Authorization").has_value());
    EXPECT_EQ(r.header("x-meta"), "v1");
    EXPECT_EQ(r.header("Host"), "127.0.0.1:" + std::to_string(server.port()));
    auto lengths = std::count_if(r.headers.begin(), r.headers.end(), [](const auto& h) {
      return h.first == "Content-Length" && h.second == "1234";
    });
    EXPECT_EQ(lengths, 1) << "the client's own length, once";
  }
  EXPECT_EQ(put_count, 3);
}

// Image memory is reused from one upload to the next: a smaller image after a
// larger one must go out alone, with nothing of the one before.
TEST_F(UploaderTest, EachCaptureSendsExactlyItsOwnImages) {
  const std::pair<const char*, std::size_t> captures[] = {{"c1", 5000}, {"c2", 700}, {"c3", 2600}};
  std::map<std::string, std::string> expected;
  std::int64_t at = 1;
  for (const auto& [id, size] : captures) {
    auto c = sample_capture(id);
    c.captured_at = at++;
    std::pair<const char*, std::vector<std::uint8_t>*> images[] = {
        {"original", &c.images.original}, {"thumb", &c.images.thumb}, {"tooltip", &c.images.tooltip}};
    std::size_t n = size;
    for (auto& [variant, bytes] : images) {
      bytes->resize(n);
      for (std::size_t i = 0; i < n; ++i) bytes->at(i) = static_cast<std::uint8_t>(i * 31 + id[1] + n);
      expected[std::string("/storage/") + id + "/" + variant] = std::string(bytes->begin(), bytes->end());
      n = n / 2 + 1;
    }
    ASSERT_TRUE(store->enqueue_capture(std::move(c)));
  }
  for (std::size_t i = 0; i < std::size(captures); ++i) ASSERT_EQ(uploader->run_pass().kind, PassKind::Uploaded);
  ASSERT_EQ(put_bodies.size(), expected.size());
  for (const auto& [path, body] : expected) EXPECT_TRUE(put_bodies[path] == body) << path;
}

struct FailureCase {
  const char* name;
  std::function<void(UploaderTest&)> arrange;
  CaptureState state;
  std::uint32_t attempts;
  std::string last_error;
  PassKind pass;
  std::size_t image_bytes = 0;  // 0: the sample's own images
  std::vector<std::string> token_requests = {};  // the auth-token-needed events the pass sends
  const char* logged = nullptr;                  // a record the pass must log
};

class UploaderFailureTest : public UploaderTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(UploaderFailureTest, EndsInTheRightState) {
  const auto& c = GetParam();
  fakes::CaptureLog log;
  enqueue("c1", 1, c.image_bytes);
  c.arrange(*this);
  auto now = clock->now_ms();
  EXPECT_EQ(uploader->run_pass().kind, c.pass);
  EXPECT_EQ(events_named("velmora://auth-token-needed"), c.token_requests);
  if (c.logged) EXPECT_EQ(log.find(c.logged).size(), 1u) << c.logged;
  auto r = row("c1");
  EXPECT_EQ(r->state, c.state);
  EXPECT_EQ(r->attempts, c.attempts);
  if (c.last_error.empty()) {
    EXPECT_FALSE(r->last_error.has_value()) << *r->last_error;
  } else {
    EXPECT_EQ(r->last_error, c.last_error);
  }
  if (c.state == CaptureState::RetryWaiting) {
    EXPECT_EQ(r->retry_at, now + 30'000);
  }
  EXPECT_EQ(network->wakes, 0) << "every case had an answer";
}

INSTANTIATE_TEST_SUITE_P(
    Uploader, UploaderFailureTest,
    ::testing::Values(
        FailureCase{"ServerError", [](UploaderTest& t) { t.create_status = 503; }, CaptureState::RetryWaiting, 1,
                    "server error (HTTP 503)", PassKind::Retried},
        FailureCase{"BadRequest", [](UploaderTest& t) { t.create_status = 400; }, CaptureState::Failed, 0,
                    "refused (HTTP 400)", PassKind::Failed},
        FailureCase{"StorageTooLarge", [](UploaderTest& t) { t.storage_status = 413; }, CaptureState::Failed, 0,
                    "storage refused the image (HTTP 413)", PassKind::Failed},
        FailureCase{"StorageBusy", [](UploaderTest& t) { t.storage_status = 503; }, CaptureState::RetryWaiting, 1,
                    "storage error (HTTP 503)", PassKind::Retried},
        FailureCase{"StorageBodyBreaksOff", [](UploaderTest& t) { t.storage_body_breaks = true; },
                    CaptureState::Done, 0, "", PassKind::Uploaded},
        FailureCase{"StorageBusyBodyBreaksOff",
                    [](UploaderTest& t) {
                      t.storage_status = 503;
                      t.storage_body_breaks = true;
                    },
                    CaptureState::RetryWaiting, 1, "storage error (HTTP 503)", PassKind::Retried},
        FailureCase{"SizeWithWhiteSpaceAround",
                    [](UploaderTest& t) {
                      t.content_length = [](std::uint64_t n) { return " \t" + std::to_string(n) + "\r\n "; };
                    },
                    CaptureState::Done, 0, "", PassKind::Uploaded, 1234},
        FailureCase{"SizeMismatch", [](UploaderTest& t) { t.extra_headers = {{"Content-Length", " 1 "}}; },
                    CaptureState::Failed, 0, "the image size does not match the upload", PassKind::Failed},
        FailureCase{"HeaderInjection", [](UploaderTest& t) { t.extra_headers = {{"x-a", "v\r\nEvil: 1"}}; },
                    CaptureState::RetryWaiting, 1, "invalid upload header", PassKind::Retried},
        FailureCase{"NotHttps", [](UploaderTest& t) { t.storage_url = "http://storage.example/x"; },
                    CaptureState::RetryWaiting, 1, "insecure upload URL", PassKind::Retried},
        FailureCase{"ImagesGone",
                    [](UploaderTest& t) { std::filesystem::remove_all(t.store->capture_folder("c1")); },
                    CaptureState::Failed, 0, "the images are no longer on this computer", PassKind::Failed},
        FailureCase{"NoUploads", [](UploaderTest& t) { t.no_uploads = true; }, CaptureState::Done, 0, "",
                    PassKind::Uploaded},
        FailureCase{"TokenRefused", [](UploaderTest& t) { t.create_status = 401; }, CaptureState::Pending, 0, "",
                    PassKind::TokenWait, 0, {R"({"reason":"rejected"})"}},
        // Signed in again while the create call was out: the refusal is of a
        // token no longer held, so nothing is asked of the web application.
        FailureCase{"RefusedTokenAlreadyReplaced",
                    [](UploaderTest& t) {
                      t.create_status = 401;
                      t.create_error_body = R"({"error":{"code":"DEVICE_REVOKED","message":"x"}})";
                      t.on_create = [&t] { t.uploader->set_auth(t.auth("token-2")); };
                    },
                    CaptureState::Pending, 0, "", PassKind::Idle},
        FailureCase{"ImagesChangedOnDisk",
                    [](UploaderTest& t) { write_text(t.store->capture_folder("c1") / "original.webp", "longer now"); },
                    CaptureState::Failed, 0, "the images changed on disk", PassKind::Failed},
        FailureCase{"UnknownUploadMethod", [](UploaderTest& t) { t.upload_method = "POST"; }, CaptureState::Failed, 0,
                    "unsupported upload method", PassKind::Failed},
        // The done write fails: the capture stays where the upload left it.
        FailureCase{"ResultWriteFails",
                    [](UploaderTest& t) {
                      t.sql("CREATE TRIGGER no_done BEFORE UPDATE ON captures WHEN NEW.state = 'done' "
                            "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
                    },
                    CaptureState::Confirming, 0, "", PassKind::QueueError, 0, {},
                    "could not record an upload result"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UploaderTest, EmptyUploadListSkipsImagesAndConfirmation) {
  no_uploads = true;
  enqueue("c1", 1);
  ASSERT_EQ(uploader->run_pass().kind, PassKind::Uploaded);
  EXPECT_TRUE(puts.empty());
  EXPECT_TRUE(confirmed.empty());
}

TEST_F(UploaderTest, RetryScheduleFollowsAttemptsAndHints) {
  struct Case {
    std::uint32_t attempts;
    std::int64_t hint;
    std::int64_t delay;
  } cases[] = {{1, 0, 30'000},          {2, 0, 120'000},          {3, 0, 600'000},         {4, 0, 1'800'000},
               {5, 0, 1'800'000},       {1, 2'700'000, 2'700'000}, {1, 7'200'000, 3'600'000}, {1, -5, 30'000},
               {UINT32_MAX, 0, 1'800'000}};
  for (const auto& c : cases) EXPECT_EQ(uploader::retry_delay_ms(c.attempts, c.hint), c.delay) << c.attempts;
}

TEST_F(UploaderTest, RefusedTokenStopsWorkUntilANewOne) {
  create_status = 401;
  enqueue("c1", 1);
  EXPECT_EQ(uploader->run_pass().kind, PassKind::TokenWait);
  EXPECT_EQ(events_named("velmora://auth-token-needed"), std::vector<std::string>{R"({"reason":"rejected"})"});
  EXPECT_EQ(uploader->run_pass().kind, PassKind::TokenWait);
  EXPECT_EQ(created.size(), 1u);  // nothing sent while the token stands refused
  create_status = 200;
  uploader->set_auth(auth("token-2"));
  EXPECT_EQ(uploader->run_pass().kind, PassKind::Uploaded);
}

TEST_F(UploaderTest, TokenRequestsOncePerReasonAndToken) {
  enqueue("c1", 1);
  enqueue("c2", 2);
  auto soon = auth();
  soon.expires_at = clock->now_ms() + 30'000;
  uploader->set_auth(soon);
  EXPECT_EQ(uploader->run_pass().kind, PassKind::Uploaded);  // still uploads with the old token
  EXPECT_EQ(uploader->run_pass().kind, PassKind::Uploaded);
  EXPECT_EQ(events_named("velmora://auth-token-needed"), std::vector<std::string>{R"({"reason":"expiring"})"});

  enqueue("c3", 3);
  clock->advance(31'000);
  EXPECT_EQ(uploader->run_pass().kind, PassKind::TokenWait);
  EXPECT_EQ(uploader->run_pass().kind, PassKind::TokenWait);
  EXPECT_EQ(events_named("velmora://auth-token-needed").size(), 2u);
  EXPECT_EQ(events_named("velmora://auth-token-needed").back(), R"({"reason":"missing"})");
  EXPECT_EQ(row("c3")->state, CaptureState::Pending);

  uploader->set_auth(auth("token-2"));
  EXPECT_EQ(uploader->run_pass().kind, PassKind::Uploaded);
}

TEST_F(UploaderTest, NoTokenRequestWhenNothingIsDue) {
  auto old = auth();
  old.expires_at = 1;
  uploader->set_auth(old);
  EXPECT_EQ(uploader->run_pass().kind, PassKind::Idle);
  EXPECT_TRUE(events_named("velmora://auth-token-needed").empty());
}

TEST_F(UploaderTest, IdentityChangeMidUploadPutsTheCaptureBack) {
  enqueue("c1", 1);
  on_put = [this] { uploader->set_auth(auth("token-9", "u2")); };
  EXPECT_EQ(uploader->run_pass(), (uploader::PassResult{PassKind::Idle, std::nullopt}));
  EXPECT_EQ(row("c1")->state, CaptureState::Pending);
  EXPECT_EQ(row("c1")->attempts, 0u);
  EXPECT_EQ(puts.size(), 1u);
}

TEST_F(UploaderTest, WaitsForSignInOfflineAndRetryTimes) {
  uploader->set_auth(std::nullopt);
  EXPECT_EQ(uploader->run_pass().kind, PassKind::NoAuth);
  EXPECT_EQ(uploader->wait_after({PassKind::NoAuth, std::nullopt}), std::chrono::milliseconds(60'000));

  uploader->set_auth(auth());
  enqueue("c1", 1);
  network->current.online = false;
  EXPECT_EQ(uploader->run_pass().kind, PassKind::Offline);
  EXPECT_EQ(row("c1")->state, CaptureState::Pending);

  network->current.online = true;
  create_status = 503;
  EXPECT_EQ(uploader->run_pass().kind, PassKind::Retried);
  auto retry_at = *row("c1")->retry_at;
  auto idle = uploader->run_pass();
  EXPECT_EQ(idle, (uploader::PassResult{PassKind::Idle, retry_at}));
  clock->advance(10'000);
  EXPECT_EQ(uploader->wait_after(idle), std::chrono::milliseconds(20'000));
  clock->advance(20'000);
  create_status = 200;
  EXPECT_EQ(uploader->run_pass().kind, PassKind::Uploaded);
}

TEST_F(UploaderTest, RetryFarAheadIsDueAtOnce) {
  enqueue("c1", 1);
  sql("UPDATE captures SET state = 'retry_waiting', retry_at = " + std::to_string(clock->now_ms() + 7'200'000));
  EXPECT_EQ(uploader->run_pass().kind, PassKind::Uploaded);
}

TEST_F(UploaderTest, VisibleStatusChangesAreSentOnce) {
  enqueue("c1", 1);
  ASSERT_EQ(uploader->run_pass().kind, PassKind::Uploaded);
  // pending -> creating (uploading) and confirming -> done (uploaded); nothing in between.
  auto captures = events_named("velmora://capture");
  ASSERT_EQ(captures.size(), 2u);
  EXPECT_NE(captures[0].find(R"("status":"uploading")"), std::string::npos);
  EXPECT_NE(captures[1].find(R"("status":"uploaded")"), std::string::npos);
  EXPECT_EQ(events_named("velmora://queue").size(), 2u);
  // Each shows the capture's own thumbnail, whichever way it was come by.
  const auto thumb = store::data_url("image/webp", sample_capture("c1").images.thumb);
  for (const auto& e : captures) EXPECT_NE(e.find('"' + thumb + '"'), std::string::npos) << e;
}

TEST_F(UploaderTest, ResultsReachTheDiagnosticsRingUnderTheWorkersName) {
  fakes::CaptureLog log;
  enqueue("c1", 1);
  create_status = 503;
  ASSERT_EQ(uploader->run_pass().kind, PassKind::Retried);
  create_status = 200;
  clock->advance(30'000);
  ASSERT_EQ(uploader->run_pass().kind, PassKind::Uploaded);
  auto texts = log.ring_texts();
  EXPECT_THAT(texts, ::testing::Contains("diag: queue::uploader: upload will be retried"));
  EXPECT_THAT(texts, ::testing::Contains("diag: queue::uploader: capture uploaded"));
}

TEST_F(UploaderTest, PurgeRunsEveryTenMinutesEvenWhenSignedOut) {
  fakes::CaptureLog log;
  enqueue("c1", 1);
  ASSERT_EQ(uploader->run_pass().kind, PassKind::Uploaded);
  uploader->set_auth(std::nullopt);
  clock->advance(86'400'000 + 600'000);
  EXPECT_EQ(uploader->run_pass().kind, PassKind::NoAuth);
  EXPECT_FALSE(row("c1").has_value());
  EXPECT_EQ(log.find("purged uploaded captures older than 24 h").size(), 1u);
}

TEST_F(UploaderTest, WakeGivenDuringAPassEndsTheNextWait) {
  enqueue("c1", 1);
  on_put = [this] { uploader->wake(); };
  ASSERT_EQ(uploader->run_pass().kind, PassKind::Uploaded);
  // The worker loop would wait now; the stored permit ends that wait at once.
  std::thread worker([u = uploader] { uploader::run(u); });
  enqueue("c2", 2);
  uploader->wake();
  // Each event follows a recorded state: look again after each one.
  for (std::size_t seen = events->events().size(); row("c2")->state != CaptureState::Done;) {
    auto now = events->wait_past(seen);
    if (now == seen) break;
    seen = now;
  }
  EXPECT_EQ(row("c2")->state, CaptureState::Done);
  uploader->stop();
  worker.join();
}

}  // namespace
}  // namespace velmora::queue::testing
