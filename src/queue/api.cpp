#include "queue/api.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <limits>

#include "queue/strict_json.h"
#include "core/auth.h"
#include "util/civil.h"
#include "util/url.h"
#include "util/saturating.h"
#include "util/json.h"

namespace velmora::queue::uploader {

namespace {

// ---- dates --------------------------------------------------------------

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 7> kDays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> kLongDays = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                       "Friday", "Saturday", "Sunday"};

bool digits(std::string_view s, int& out) {
  if (s.empty()) return false;
  out = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  return true;
}

int month_index(std::string_view s) {
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (kMonths[i] == s) return static_cast<int>(i) + 1;
  }
  return 0;
}

bool parse_clock(std::string_view s, int& h, int& mi, int& se) {
  return s.size() == 8 && s[2] == ':' && s[5] == ':' && digits(s.substr(0, 2), h) && digits(s.substr(3, 2), mi) &&
         digits(s.substr(6, 2), se);
}

std::optional<std::int64_t> to_ms(int weekday, int year, int month, int day, int h, int mi, int se) {
  static constexpr int kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1970 || year > 9999 || month < 1 || month > 12 || day < 1 || day > kMonthDays[month - 1] || h > 23 ||
      mi > 59 || se > 59) {
    return std::nullopt;
  }
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && day == 29 && !leap) return std::nullopt;
  std::int64_t days = util::days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  // 1970-01-01 was a Thursday (index 3 from Monday).
  if (static_cast<int>((days % 7 + 7 + 3) % 7) != weekday) return std::nullopt;
  return ((days * 24 + h) * 60 + mi) * 60'000 + se * 1000LL;
}

int day_index(std::string_view s, const std::array<std::string_view, 7>& names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == s) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

util::Result<std::string, UploadError> api_url(std::string_view base_url, const std::vector<std::string>& segments,
                                               bool allow_local_http) {
  auto url = core::api_address(base_url, segments, allow_local_http);
  if (!url) return util::Err{retryable(std::move(url).error())};
  return std::move(url).value();
}

util::Result<std::string, UploadError> api_call(diag::HttpClient& client, std::string_view token,
                                                const std::string& url, std::optional<std::string> body,
                                                std::optional<std::int64_t> captured_at, bool confirm,
                                                const core::Clock& clock, std::chrono::milliseconds timeout) {
  diag::HttpRequest request;
  request.method = "POST";
  request.url = url;
  diag::bearer(request, token);
  request.headers.push_back({"Accept", "application/json"});
  request.timeout = timeout;
  if (body) {
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = std::move(body);
  }
  // A token that cannot be a header value fails here, before anything is sent.
  if (auto bad = diag::check_request(request)) return util::Err{network_error_text(*bad)};
  auto answer = client.send(request);
  if (!answer) return util::Err{network_error_text(answer.error())};
  return read_answer(answer.value(), captured_at, confirm, clock.now_ms());
}

util::Result<std::string, UploadError> read_answer(const diag::HttpResponse& answer,
                                                   std::optional<std::int64_t> captured_at, bool confirm,
                                                   std::int64_t now_ms) {
  if (answer.status >= 200 && answer.status <= 299) return answer.body;
  std::optional<std::int64_t> server_date;
  if (auto date = answer.header("Date")) server_date = parse_http_date(*date);
  auto code = error_code(answer.body);
  std::optional<std::string_view> code_view;
  if (code) code_view = *code;
  return util::Err{classify(answer.status, code_view, retry_after_ms(answer.header("Retry-After")), server_date,
                            captured_at, confirm, now_ms)};
}

UploadError classify(int status, std::optional<std::string_view> code, std::int64_t hint_ms,
                     std::optional<std::int64_t> server_date, std::optional<std::int64_t> captured_at, bool confirm,
                     std::int64_t now_ms) {
  if (status == 422 && code && !confirm && captured_at && *code == "ACTIVITY_CAPTURED_AT_INVALID") {
    return clock_ahead(*captured_at, server_date, now_ms);
  }
  const std::string detail = code ? fmt::format("{} (HTTP {})", *code, status) : fmt::format("HTTP {}", status);
  auto retry = [&](std::string_view tmpl, std::int64_t hint = 0) -> UploadError {
    return Retryable{fmt::format(fmt::runtime(tmpl), detail), hint, false};
  };
  auto refused = [&]() -> UploadError { return Refused{fmt::format("refused ({})", detail)}; };
  auto is = [&](std::string_view c) { return code && *code == c; };

  if (status == 401) {
    bool over = code && std::find(std::begin(kSessionOverCodes), std::end(kSessionOverCodes), *code) !=
                            std::end(kSessionOverCodes);
    return Unauthorized{over};
  }
  if (status == 402 || status == 403) return retry("not accepted now ({})");
  if (status == 404) {
    if ((confirm && is("ACTIVITY_NOT_FOUND")) || (!confirm && is("PROJECT_NOT_FOUND"))) return refused();
    return retry("not found ({})");
  }
  if (status == 408) return retry("server timeout ({})");
  if (status == 409) return is("ACTIVITY_ID_CONFLICT") ? refused() : retry("upload not complete ({})");
  if (status == 429) return retry("rate limited ({})", hint_ms);
  if (status >= 500 && status <= 599) return retry("server error ({})", hint_ms);
  if (status >= 400 && status <= 499) return refused();
  return retry("unexpected answer ({})");
}

std::optional<std::string> error_code(std::string_view body) {
  auto doc = parse_strict(body);
  if (!doc) return std::nullopt;
  const util::json* err = required_key(*doc, doc->value, "error");
  if (!err || !err->is_object()) return std::nullopt;
  const util::json* code = required_key(*doc, *err, "code");
  const util::json* message = required_key(*doc, *err, "message");
  if (!code || !message || !code->is_string() || !message->is_string()) return std::nullopt;
  return code->get<std::string>();
}

std::int64_t retry_after_ms(std::optional<std::string_view> header) {
  if (!header) return 0;
  for (unsigned char c : *header) {
    if ((c < 0x20 && c != '\t') || c >= 0x7f) return 0;
  }
  std::string_view v = *header;
  while (!v.empty() && std::isspace(static_cast<unsigned char>(v.front()))) v.remove_prefix(1);
  while (!v.empty() && std::isspace(static_cast<unsigned char>(v.back()))) v.remove_suffix(1);
  // One optional sign; from_chars itself takes only "-".
  if (!v.empty() && v.front() == '+') {
    v.remove_prefix(1);
    if (!v.empty() && v.front() == '-') return 0;
  }
  std::int64_t seconds = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), seconds);
  if (ec != std::errc() || end != v.data() + v.size()) return 0;
  return std::clamp<std::int64_t>(seconds, 0, 3600) * 1000;
}

std::optional<std::int64_t> parse_http_date(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c >= 0x7f) return std::nullopt;
  }
  while (!value.empty() && std::isspace(static_cast<unsigned char>(value.front()))) value.remove_prefix(1);
  while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.remove_suffix(1);
  int year = 0, day = 0, h = 0, mi = 0, se = 0;
  // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
  if (value.size() == 29 && value.substr(3, 2) == ", " && value[7] == ' ' && value[11] == ' ' && value[16] == ' ' &&
      value.substr(25) == " GMT") {
    int wd = day_index(value.substr(0, 3), kDays);
    int month = month_index(value.substr(8, 3));
    if (wd < 0 || !month || !digits(value.substr(5, 2), day) || !digits(value.substr(12, 4), year) ||
        !parse_clock(value.substr(17, 8), h, mi, se)) {
      return std::nullopt;
    }
    return to_ms(wd, year, month, day, h, mi, se);
  }
  // asctime: "Sun Nov  6 08:49:37 1994"
  if (value.size() == 24 && value[3] == ' ' && value[7] == ' ' && value[10] == ' ' && value[19] == ' ') {
    int wd = day_index(value.substr(0, 3), kDays);
    int month = month_index(value.substr(4, 3));
    std::string_view d = value.substr(8, 2);
    if (d[0] == ' ') d.remove_prefix(1);
    if (wd < 0 || !month || !digits(d, day) || !digits(value.substr(20, 4), year) ||
        !parse_clock(value.substr(11, 8), h, mi, se)) {
      return std::nullopt;
    }
    return to_ms(wd, year, month, day, h, mi, se);
  }
  // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"
  if (auto comma = value.find(", "); comma != std::string_view::npos) {
    int wd = day_index(value.substr(0, comma), kLongDays);
    std::string_view rest = value.substr(comma + 2);
    if (wd < 0 || rest.size() != 22 || rest[2] != '-' || rest[6] != '-' || rest[9] != ' ' ||
        rest.substr(18) != " GMT") {
      return std::nullopt;
    }
    int month = month_index(rest.substr(3, 3));
    int yy = 0;
    if (!month || !digits(rest.substr(0, 2), day) || !digits(rest.substr(7, 2), yy) ||
        !parse_clock(rest.substr(10, 8), h, mi, se)) {
      return std::nullopt;
    }
    year = yy < 70 ? 2000 + yy : 1900 + yy;
    return to_ms(wd, year, month, day, h, mi, se);
  }
  return std::nullopt;
}

UploadError clock_ahead(std::int64_t captured_at, std::optional<std::int64_t> server_date, std::int64_t now_ms) {
  const std::int64_t reference = server_date ? *server_date : now_ms;
  if (captured_at > util::saturating_sub(reference, 86'400'000)) {
    std::int64_t hint = 0;
    if (server_date) {
      std::int64_t d = util::saturating_sub(util::saturating_sub(captured_at, *server_date), 300'000);
      if (d >= -30'000) hint = std::min<std::int64_t>(d + 30'000, 3'600'000);
    }
    return Retryable{"this computer's clock is ahead of the server's (ACTIVITY_CAPTURED_AT_INVALID)", hint, false};
  }
  return Refused{"refused (ACTIVITY_CAPTURED_AT_INVALID (HTTP 422))"};
}

UploadError network_error_text(const diag::TransportError& failure) {
  switch (failure.kind) {
    case diag::TransportErrorKind::Timeout:
      return Retryable{"request timed out", 0, true};
    case diag::TransportErrorKind::Connect:
      return Retryable{"could not connect", 0, true};
    case diag::TransportErrorKind::Other:
      break;
  }
  return Retryable{"network error", 0, true};
}


}  // namespace velmora::queue::uploader
