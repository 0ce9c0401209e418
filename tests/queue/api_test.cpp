// The web API client's pure parts: addresses, answer classification, hints,
// server dates, the clock rule and the time text.
#include "queue/api.h"

#include <gtest/gtest.h>

namespace velmora::queue::uploader {
namespace {

const std::vector<std::string> kActivities = {"organisations", "o1", "activities"};

// Turns either outcome into one string for comparison. std::get throws if the error is not a
// Retryable, which fails the test.
std::string url_or_error(std::string_view base, const std::vector<std::string>& segs, bool local) {
  auto r = api_url(base, segs, local);
  if (r) return r.value();
  return "error: " + std::get<Retryable>(r.error()).message;
}

TEST(ApiUrlTest, BuildsAddressesFromBaseAndSegments) {
  struct Case {
    std::string base;
    std::vector<std::string> segments;
    bool local;
    std::string want;
  } cases[] = {
      {"https://api.example.com/api/v1", kActivities, false, "https://api.example.com/api/v1/organisations/o1/activities"},
      {"https://api.example.com/api/v1/", kActivities, false, "https://api.example.com/api/v1/organisations/o1/activities"},
      {"https://api.example.com/", kActivities, false, "https://api.example.com/organisations/o1/activities"},
      {"https://api.example.com", kActivities, false, "https://api.example.com/organisations/o1/activities"},
      {"https://api.example.com/api//", {"x"}, false, "https://api.example.com/api//x"},
      {"HTTPS://API.Example.COM:443/v1", {"x"}, false, "https://api.example.com/v1/x"},
      {"https://api.example.com:8443/v1?k=1#f", {"x"}, false, "https://api.example.com:8443/v1/x?k=1#f"},
      {"https://api.example.com/v1", {"..", "a", ".", "b"}, false, "https://api.example.com/v1/a/b"},
      {"https://api.example.com/v1", {"a/b", "c d", "50%", "é?#"}, false,
       "https://api.example.com/v1/a%2Fb/c%20d/50%25/%C3%A9%3F%23"},
      {"https://api.example.com/a/../v1/./", {"x"}, false, "https://api.example.com/v1/x"},
      {"https://api.example.com/v1", {}, false, "https://api.example.com/v1"},
      {"  https://api.example.com/v1 ", {"x"}, false, "https://api.example.com/v1/x"},
      // Plain http only to this machine, and only when allowed.
      {"http://localhost:8080/api", {"x"}, true, "http://localhost:8080/api/x"},
      {"http://localhost:8080/api", {"x"}, false, "error: insecure API URL"},
      {"http://127.0.0.1/api", {"x"}, true, "http://127.0.0.1/api/x"},
      {"http://192.168.1.5/api", {"x"}, true, "error: insecure API URL"},
      {"http://192.168.1.5/api", {"x"}, false, "error: insecure API URL"},
      {"http://localhost.evil.com/api", {"x"}, true, "error: insecure API URL"},
      {"ftp://api.example.com/", {"x"}, true, "error: insecure API URL"},
      {"mailto:someone@example.com", {"x"}, true, "error: insecure API URL"},
      {"not a url", {"x"}, false, "error: invalid API URL"},
      {"", {"x"}, false, "error: invalid API URL"},
      {"https://", {"x"}, false, "error: invalid API URL"},
      {"https://api.example.com:99999/", {"x"}, false, "error: invalid API URL"},
      {"https://exa mple.com/", {"x"}, false, "error: invalid API URL"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(url_or_error(c.base, c.segments, c.local), c.want) << c.base;
  }
}

// Address errors carry no retry hint and are not marked as network failures.
TEST(ApiUrlTest, FixedTextErrorsHaveNoHintAndNoNetworkFlag) {
  auto r = api_url("nope", kActivities, false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), UploadError(Retryable{"invalid API URL", 0, false}));
}

// Lets a table row use nullptr for a missing error code.
std::optional<std::string_view> opt(const char* s) {
  if (!s) return std::nullopt;
  return std::string_view(s);
}

// 401 means revoked only for the four listed codes, and 402 and 403 are "not accepted now". 404 is
// refused for ACTIVITY_NOT_FOUND on confirm and for PROJECT_NOT_FOUND on create, and otherwise is
// not found. 409 is refused only for ACTIVITY_ID_CONFLICT. Only 429 and 5xx keep the hint; 408
// retries without it. Other 4xx are refused, and 100, 302 and 600 are unexpected answers with no
// hint. A given code goes before the status in the text.
TEST(ClassifyTest, StatusAndCodeDecideTheError) {
  struct Case {
    int status;
    const char* code;
    bool confirm;
    std::int64_t hint;
    UploadError want;
  } cases[] = {
      {401, "DEVICE_REVOKED", false, 0, Unauthorized{true}},
      {401, "AUTH_REFRESH_INVALID", true, 0, Unauthorized{true}},
      {401, "AUTH_REFRESH_REUSED", false, 0, Unauthorized{true}},
      {401, "AUTH_SESSION_REVOKED", false, 0, Unauthorized{true}},
      {401, "TOKEN_EXPIRED", false, 0, Unauthorized{false}},
      {401, nullptr, false, 0, Unauthorized{false}},
      {402, nullptr, false, 5000, Retryable{"not accepted now (HTTP 402)", 0, false}},
      {403, "PLAN", false, 0, Retryable{"not accepted now (PLAN (HTTP 403))", 0, false}},
      {404, "ACTIVITY_NOT_FOUND", true, 0, Refused{"refused (ACTIVITY_NOT_FOUND (HTTP 404))"}},
      {404, "ACTIVITY_NOT_FOUND", false, 0, Retryable{"not found (ACTIVITY_NOT_FOUND (HTTP 404))", 0, false}},
      {404, "PROJECT_NOT_FOUND", false, 0, Refused{"refused (PROJECT_NOT_FOUND (HTTP 404))"}},
      {404, "PROJECT_NOT_FOUND", true, 0, Retryable{"not found (PROJECT_NOT_FOUND (HTTP 404))", 0, false}},
      {404, nullptr, false, 0, Retryable{"not found (HTTP 404)", 0, false}},
      {408, nullptr, false, 9000, Retryable{"server timeout (HTTP 408)", 0, false}},
      {409, "ACTIVITY_ID_CONFLICT", false, 0, Refused{"refused (ACTIVITY_ID_CONFLICT (HTTP 409))"}},
      {409, nullptr, false, 0, Retryable{"upload not complete (HTTP 409)", 0, false}},
      {409, "OTHER", true, 0, Retryable{"upload not complete (OTHER (HTTP 409))", 0, false}},
      {429, nullptr, false, 120'000, Retryable{"rate limited (HTTP 429)", 120'000, false}},
      {429, "SLOW", false, 0, Retryable{"rate limited (SLOW (HTTP 429))", 0, false}},
      {500, nullptr, false, 7'000, Retryable{"server error (HTTP 500)", 7'000, false}},
      {503, nullptr, false, 0, Retryable{"server error (HTTP 503)", 0, false}},
      {599, "X", false, 0, Retryable{"server error (X (HTTP 599))", 0, false}},
      {400, "BAD", false, 0, Refused{"refused (BAD (HTTP 400))"}},
      {413, nullptr, false, 0, Refused{"refused (HTTP 413)"}},
      {422, "ACTIVITY_CAPTURED_AT_INVALID", true, 0, Refused{"refused (ACTIVITY_CAPTURED_AT_INVALID (HTTP 422))"}},
      {422, "OTHER", false, 0, Refused{"refused (OTHER (HTTP 422))"}},
      {499, nullptr, false, 0, Refused{"refused (HTTP 499)"}},
      {302, nullptr, false, 0, Retryable{"unexpected answer (HTTP 302)", 0, false}},
      {100, nullptr, false, 0, Retryable{"unexpected answer (HTTP 100)", 0, false}},
      {600, nullptr, false, 5000, Retryable{"unexpected answer (HTTP 600)", 0, false}},
  };
  for (const auto& c : cases) {
    // No server date and a capture time of 1 000. The one 422 create row uses code OTHER, and the
    // ACTIVITY_CAPTURED_AT_INVALID row is a confirm, so no row here reaches the clock rule.
    EXPECT_EQ(classify(c.status, opt(c.code), c.hint, std::nullopt, 1'000, c.confirm, 1'000), c.want)
        << c.status << " " << (c.code ? c.code : "-") << " confirm=" << c.confirm;
  }
}

// A code is read only when error is an object with both code and message as strings, each key
// appears once, and the whole body is one JSON value; other keys are ignored. Anything else, HTML
// and empty text included, gives no code.
TEST(ErrorCodeTest, ReadsOnlyCompleteErrorBodies) {
  struct Case {
    std::string body;
    std::optional<std::string> want;
  } cases[] = {
      {R"({"error":{"code":"DEVICE_REVOKED","message":"x"}})", "DEVICE_REVOKED"},
      {R"( {"error":{"message":"x","code":"A","extra":1},"other":[1]} )", "A"},
      {R"({"error":{"code":"DEVICE_REVOKED"}})", std::nullopt},
      {R"({"error":{"code":1,"message":"x"}})", std::nullopt},
      {R"({"error":{"code":"A","message":null}})", std::nullopt},
      {R"({"error":"A"})", std::nullopt},
      {R"({"code":"A","message":"x"})", std::nullopt},
      {R"({"error":{"code":"A","message":"x"}} {})", std::nullopt},
      {R"({"error":{"code":"A","code":"B","message":"x"}})", std::nullopt},
      {"", std::nullopt},
      {"<html>bad gateway</html>", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(error_code(c.body), c.want) << c.body;
}

// Only a whole number of seconds counts, with blanks around it and one leading plus allowed, and
// it is held to one hour: 7 200 s gives 3 600 000 ms. Zero, negatives, fractions, stray
// characters, a number too big to hold and an HTTP date all give 0, meaning no hint.
TEST(RetryAfterTest, WholeSecondsHeldWithinAnHour) {
  struct Case {
    std::optional<std::string> header;
    std::int64_t want;
  } cases[] = {
      {"120", 120'000},      {" 120\t", 120'000}, {"+5", 5'000},   {"7200", 3'600'000}, {"3600", 3'600'000},
      {"-5", 0},             {"0", 0},            {"-", 0},        {"+", 0},            {"", 0},
      {"+-5", 0},            {"1.5", 0},          {"12a", 0},      {"99999999999999999999", 0},
      {"Wed, 21 Oct 2015 07:28:00 GMT", 0},       {std::nullopt, 0}, {"1\x01", 0},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> h;
    if (c.header) h = *c.header;
    EXPECT_EQ(retry_after_ms(h), c.want) << (c.header ? *c.header : "(none)");
  }
}

// Three forms read as the same instant: the comma form with a four-digit year, the dashed form
// with a full weekday and a two-digit year, and the form with the year last and a space-padded
// day. The weekday must match the date and the day must exist in its month. Hours stop at 23,
// minutes and seconds at 59. The month name is case-sensitive, the zone must be GMT, and dates
// before 1970 are refused.
TEST(HttpDateTest, ReadsTheThreeFormsAndChecksTheCalendar) {
  const std::int64_t nov6_1994 = 784'111'777'000;
  struct Case {
    std::string text;
    std::optional<std::int64_t> want;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", nov6_1994},
      {"  Sun, 06 Nov 1994 08:49:37 GMT ", nov6_1994},
      {"Sunday, 06-Nov-94 08:49:37 GMT", nov6_1994},
      {"Sun Nov  6 08:49:37 1994", nov6_1994},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Tuesday, 01-Jan-30 00:00:00 GMT", 1'893'456'000'000},  // 30 reads as 2030
      {"Wed, 29 Feb 2012 12:00:00 GMT", 1'330'516'800'000},
      {"Mon, 06 Nov 1994 08:49:37 GMT", std::nullopt},  // wrong weekday
      {"Thu, 29 Feb 2001 00:00:00 GMT", std::nullopt},  // no such day
      {"Sun, 31 Apr 1994 00:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:60:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:60 GMT", std::nullopt},
      {"Wed, 31 Dec 1969 23:59:59 GMT", std::nullopt},
      {"Sun, 06 nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"1994-11-06T08:49:37Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_http_date(c.text), c.want) << c.text;
}

// The expected hints fit the gap from server date to capture time, less 270 000 ms, held between 0
// and one hour: a gap of 600 000 gives 330 000 and a gap of 299 999 gives 29 999. A server date a
// full day or more after the capture refuses, while one ms short of a day still retries.
TEST(ClockAheadTest, HintFollowsTheServersDate) {
  const std::int64_t capture = 1'700'000'000'000;
  const std::int64_t minute = 60'000;
  const std::string msg = "this computer's clock is ahead of the server's (ACTIVITY_CAPTURED_AT_INVALID)";
  struct Case {
    std::optional<std::int64_t> server;
    std::int64_t now;
    UploadError want;
  } cases[] = {
      {capture - 10 * minute, 0, Retryable{msg, 330'000, false}},
      {capture - 1 * minute, 0, Retryable{msg, 0, false}},
      {capture - 4 * minute - 30'000, 0, Retryable{msg, 0, false}},  // d = -30 s: the hint is just 0
      {capture - 5 * minute + 1, 0, Retryable{msg, 29'999, false}},
      {capture - 120 * minute, 0, Retryable{msg, 3'600'000, false}},
      {capture + 25 * 60 * minute, 0, Refused{"refused (ACTIVITY_CAPTURED_AT_INVALID (HTTP 422))"}},
      {capture + 24 * 60 * minute, 0, Refused{"refused (ACTIVITY_CAPTURED_AT_INVALID (HTTP 422))"}},
      {capture + 24 * 60 * minute - 1, 0, Retryable{msg, 0, false}},
      // Without a server date the clock decides, and there is no hint.
      {std::nullopt, capture - 10 * minute, Retryable{msg, 0, false}},
      {std::nullopt, capture + 25 * 60 * minute, Refused{"refused (ACTIVITY_CAPTURED_AT_INVALID (HTTP 422))"}},
      {std::nullopt, std::numeric_limits<std::int64_t>::min(), Retryable{msg, 0, false}},
  };
  // With no server date, now is compared against the same one-day bound and no hint is given; even
  // the lowest int64 now gives a plain retry.
  for (const auto& c : cases) {
    EXPECT_EQ(clock_ahead(capture, c.server, c.now), c.want) << (c.server ? *c.server - capture : -1);
  }
}

// On create with a capture time, the 422 code goes to clock_ahead, and a server date ten minutes
// behind gives the 330 000 hint; without a capture time the table refuses it.
TEST(ClassifyTest, CaptureTimeRefusalTakesTheClockRuleOnlyOnCreate) {
  const std::int64_t capture = 1'700'000'000'000;
  auto on_create = classify(422, "ACTIVITY_CAPTURED_AT_INVALID", 0, capture - 600'000, capture, false, 0);
  EXPECT_EQ(std::get<Retryable>(on_create).retry_after_ms, 330'000);
  // Without a capture time the table decides.
  EXPECT_EQ(classify(422, "ACTIVITY_CAPTURED_AT_INVALID", 0, capture - 600'000, std::nullopt, false, 0),
            UploadError(Refused{"refused (ACTIVITY_CAPTURED_AT_INVALID (HTTP 422))"}));
}

// Timeout, Connect and any other transport failure map to three fixed texts, each retryable with
// no hint and the network flag set.
TEST(NetworkErrorTextTest, TellsTheThreeFailuresApart) {
  using diag::TransportErrorKind;
  EXPECT_EQ(network_error_text({TransportErrorKind::Timeout, ""}), UploadError(Retryable{"request timed out", 0, true}));
  EXPECT_EQ(network_error_text({TransportErrorKind::Connect, ""}), UploadError(Retryable{"could not connect", 0, true}));
  EXPECT_EQ(network_error_text({TransportErrorKind::Other, ""}), UploadError(Retryable{"network error", 0, true}));
}


}  // namespace
}  // namespace velmora::queue::uploader
