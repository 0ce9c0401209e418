// For every input, read as an answer of the web API (a status line, a
// Retry-After line, a Date line, then the body): each reader answers a value
// or an error and never crashes. A 2xx answer is its body; any other is an
// error, a retryable one with a message and no negative wait. Retry-After is
// whole seconds within 0..1 hour. An HTTP date that reads is in 1970..9999
// and reads back the same from its IMF-fixdate form. The create answer is a
// value or an error with a message.
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "check.h"
#include "queue/api.h"
#include "queue/uploader_records.h"
#include "util/civil.h"

using namespace velmora;
using namespace velmora::queue::uploader;

namespace {

std::string_view take_line(std::string_view& rest) {
  const auto end = rest.find('\n');
  const auto line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return line;
}

std::string imf_fixdate(std::int64_t ms) {
  static constexpr const char* kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::int64_t days = ms / 86'400'000;
  const std::int64_t in_day = (ms % 86'400'000) / 1000;
  const auto civil = util::civil_from_days(days);
  char out[40];
  std::snprintf(out, sizeof out, "%s, %02u %s %04lld %02lld:%02lld:%02lld GMT", kDays[(days % 7 + 3) % 7], civil.day,
                kMonths[civil.month - 1], static_cast<long long>(civil.year), static_cast<long long>(in_day / 3600),
                static_cast<long long>(in_day / 60 % 60), static_cast<long long>(in_day % 60));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const auto status_line = take_line(rest);
  const auto retry_after = take_line(rest);
  const auto date = take_line(rest);
  const std::string_view body = rest;

  int status = 0;
  for (char c : status_line.substr(0, 3)) status = status * 10 + (static_cast<unsigned char>(c) % 10);

  const auto hint = retry_after_ms(retry_after);
  FUZZ_CHECK(hint >= 0 && hint <= 3'600'000 && hint % 1000 == 0);

  if (auto ms = parse_http_date(date)) {
    FUZZ_CHECK(*ms >= 0 && *ms < 253'402'300'800'000);  // before year 10000
    FUZZ_CHECK(parse_http_date(imf_fixdate(*ms)) == ms);
  }

  (void)error_code(body);

  if (auto answer = read_create_answer(body); !answer) FUZZ_CHECK(!answer.error().empty());

  diag::HttpResponse response{status, {{"Retry-After", std::string(retry_after)}, {"Date", std::string(date)}},
                              std::string(body)};
  for (bool confirm : {false, true}) {
    auto read = read_answer(response, std::int64_t{1'700'000'000'000}, confirm, 1'700'000'000'000);
    if (status >= 200 && status <= 299) {
      FUZZ_CHECK(read && *read == body);
      continue;
    }
    FUZZ_CHECK(!read);
    if (const auto* retry = std::get_if<Retryable>(&read.error())) {
      FUZZ_CHECK(retry->retry_after_ms >= 0 && !retry->message.empty());
    }
  }
  return 0;
}
