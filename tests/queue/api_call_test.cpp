// api_call against a real server on 127.0.0.1: the request as sent and
// each kind of answer or failure as the caller sees it.
#include <gtest/gtest.h>

#include <condition_variable>

#include "fakes/fakes.h"
#include "harness/http_server.h"
#include "queue/api.h"
#include "util/json.h"

namespace velmora::queue::uploader {
namespace {

using namespace std::chrono_literals;

// Runs api_call against a local plain-http test server, so addresses are built with local http
// allowed.
class ApiCallTest : public ::testing::Test {
 protected:
  std::string activities_url() {
    auto url = api_url(server.url("/api/v1/"), {"organisations", "o1", "activities"}, true);
    EXPECT_TRUE(url.ok());
    return url.value();
  }
  // Fills in a default token and timeout; confirm calls pass no body and no capture time.
  util::Result<std::string, UploadError> call(std::optional<std::string> body, std::optional<std::int64_t> captured_at,
                                              bool confirm, std::string token = "tok-123",
                                              std::chrono::milliseconds timeout = kApiCallTimeout) {
    return api_call(*client, token, activities_url(), std::move(body), captured_at, confirm, clock, timeout);
  }

  fakes::TestHttpServer server;
  std::shared_ptr<diag::HttpClient> client = diag::http_client().value();
  fakes::FakeClock clock;
};

TEST_F(ApiCallTest, CreateSendsBearerJsonAndTheBodyAsGiven) {
  // A 201 with a body is a success, and the body comes back unchanged as the value.
  server.answer(201, R"({"data":{}})");
  auto r = call(std::string(R"({"id":"c1"})"), 1'700'000'000'000, false);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), R"({"data":{}})");
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/api/v1/organisations/o1/activities");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok-123");
  EXPECT_EQ(seen[0].header("Accept"), "application/json");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  // VELMORA_VERSION is pasted into the literal, so the expected agent string follows the build's
  // version.
  EXPECT_EQ(seen[0].header("User-Agent"), "Velmora-Desktop/" VELMORA_VERSION);
  EXPECT_EQ(seen[0].body, R"({"id":"c1"})");
}

TEST_F(ApiCallTest, ConfirmWithoutBodyHasNoContentType) {
  // A success with no body yields an empty string. With nothing to send no Content-Type goes out,
  // while Accept still does.
  server.answer(200);
  auto r = call(std::nullopt, std::nullopt, true);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), "");
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].header("Content-Type"), std::nullopt);
  EXPECT_EQ(seen[0].header("Accept"), "application/json");
}

// The 401 without a message is not taken as revoked, because error_code reads a code only next to
// a message. A Retry-After of 7200 seconds is held to one hour. The Date ten minutes behind gives
// 600 000 − 270 000 = 330 000 ms.
TEST_F(ApiCallTest, AnswersBecomeTheirUploadErrors) {
  const std::int64_t capture = 1'700'000'000'000;
  // The server's date is ten minutes behind the capture time.
  const std::string ten_minutes_before = "Tue, 14 Nov 2023 22:03:20 GMT";
  struct Case {
    int status;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    bool confirm;
    UploadError want;
  } cases[] = {
      {401, R"({"error":{"code":"DEVICE_REVOKED","message":"x"}})", {}, false, Unauthorized{true}},
      {401, R"({"error":{"code":"DEVICE_REVOKED"}})", {}, false, Unauthorized{false}},
      {429, "", {{"Retry-After", "120"}}, false, Retryable{"rate limited (HTTP 429)", 120'000, false}},
      {503, "<html>down</html>", {{"Retry-After", "7200"}}, false, Retryable{"server error (HTTP 503)", 3'600'000, false}},
      {302, "", {{"Location", "https://elsewhere.example/"}}, false,
       Retryable{"unexpected answer (HTTP 302)", 0, false}},
      {404, R"({"error":{"code":"ACTIVITY_NOT_FOUND","message":"gone"}})", {}, true,
       Refused{"refused (ACTIVITY_NOT_FOUND (HTTP 404))"}},
      {409, "", {}, false, Retryable{"upload not complete (HTTP 409)", 0, false}},
      {422, R"({"error":{"code":"ACTIVITY_CAPTURED_AT_INVALID","message":"m"}})", {{"Date", ten_minutes_before}},
       false, Retryable{"this computer's clock is ahead of the server's (ACTIVITY_CAPTURED_AT_INVALID)", 330'000, false}},
  };
  // Confirm cases send no body and no capture time; create cases send "{}" with the capture time,
  // which the 422 case needs for the clock rule.
  for (const auto& c : cases) {
    server.answer(c.status, c.body, c.headers);
    auto r = call(c.confirm ? std::nullopt : std::optional<std::string>("{}"),
                  c.confirm ? std::nullopt : std::optional<std::int64_t>(capture), c.confirm);
    ASSERT_FALSE(r.ok()) << c.status;
    EXPECT_EQ(r.error(), c.want) << c.status;
  }
  // The redirect was not followed: one request per case.
  EXPECT_EQ(server.seen().size(), std::size(cases));
}

// The server sends four bytes of body and then stalls, so the 300 ms limit has to cut the read
// itself and not only the connect. The timeout is reported with the network flag set.
TEST_F(ApiCallTest, StallWhileReadingTheBodyTimesOut) {
  std::mutex m;
  std::condition_variable cv;
  bool released = false;
  fakes::TestHttpServer slow;
  slow.on([&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json", [&](size_t, httplib::DataSink& sink) {
      sink.write("{\"da", 4);
      std::unique_lock lock(m);
      // Waits for the release for up to 10 s; returning false afterwards ends the stream.
      cv.wait_for(lock, 10s, [&] { return released; });
      return false;
    });
  });
  auto r = api_call(*client, "tok", slow.url("/x"), std::nullopt, std::nullopt, true, clock, 300ms);
  {
    // Set only after api_call has returned, so the handler is let go at once instead of holding
    // out its wait.
    std::lock_guard lock(m);
    released = true;
  }
  cv.notify_all();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), UploadError(Retryable{"request timed out", 0, true}));
}

TEST_F(ApiCallTest, ClosedPortCannotConnect) {
  // closed_port gives a port nothing listens on, so the connect fails; this is retryable with the
  // network flag set.
  std::string url = "http://127.0.0.1:" + std::to_string(fakes::closed_port()) + "/x";
  auto r = api_call(*client, "tok", url, std::nullopt, std::nullopt, true, clock);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), UploadError(Retryable{"could not connect", 0, true}));
}

TEST_F(ApiCallTest, TokenWithControlCharactersIsNeverSent) {
  server.answer(200);
  // CR LF that would add a header, a NUL kept by the four-byte length, and DEL. Each token is
  // refused before any request leaves, with the general network error.
  for (std::string token : {std::string("tok\r\nX-Evil: 1"), std::string("tok\0", 4), std::string("tok\x7f")}) {
    auto r = call(std::string("{}"), 1, false, token);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), UploadError(Retryable{"network error", 0, true}));
  }
  // Nothing reached the server, so the check happens on this side.
  EXPECT_TRUE(server.seen().empty());
  // A tab is allowed in a header value.
  EXPECT_TRUE(call(std::string("{}"), 1, false, "tok\tx").ok());
}

}  // namespace
}  // namespace velmora::queue::uploader
