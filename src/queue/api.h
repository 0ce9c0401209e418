#pragma once
// The web API client: API addresses, one authorised JSON call, and the
// reading of every answer into a body or an UploadError that tells the
// caller whether to retry, when, and why. No state; nothing logged.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/clock.h"
#include "diag/http.h"
#include "util/result.h"
#include "util/url.h"

namespace velmora::queue::uploader {

// Try again later. retry_after_ms > 0 is the least wait the server or the
// clock rule asks for; network is set when no answer could be had at all.
struct Retryable {
  std::string message;
  std::int64_t retry_after_ms = 0;
  bool network = false;
  bool operator==(const Retryable&) const = default;
};
// The server will never accept this request.
struct Refused {
  std::string message;
  bool operator==(const Refused&) const = default;
};
// The server refused the access token; signed_out when the session itself is over.
struct Unauthorized {
  bool signed_out = false;
  bool operator==(const Unauthorized&) const = default;
};
// Made only by the upload worker: the signed-in identity changed mid-upload.
struct AuthChanged {
  bool operator==(const AuthChanged&) const = default;
};

using UploadError = std::variant<Retryable, Refused, Unauthorized, AuthChanged>;

// A retryable error from a fixed text: no hint, network off.
inline UploadError retryable(std::string message) { return Retryable{std::move(message), 0, false}; }

// Codes of a 401 that mean the session is over.
inline constexpr std::string_view kSessionOverCodes[] = {"AUTH_REFRESH_INVALID", "AUTH_REFRESH_REUSED",
                                                         "DEVICE_REVOKED", "AUTH_SESSION_REVOKED"};

inline constexpr std::chrono::milliseconds kApiCallTimeout{30'000};

// core::api_address, its failure retryable.
util::Result<std::string, UploadError> api_url(std::string_view base_url, const std::vector<std::string>& segments,
                                               bool allow_local_http);

// POST with the bearer token, Accept JSON and, with a body, Content-Type JSON.
// captured_at is given on the create step, confirm is set on the confirm step.
util::Result<std::string, UploadError> api_call(diag::HttpClient& client, std::string_view token,
                                                const std::string& url, std::optional<std::string> body,
                                                std::optional<std::int64_t> captured_at, bool confirm,
                                                const core::Clock& clock,
                                                std::chrono::milliseconds timeout = kApiCallTimeout);

// What an answer means for the call: its body on 2xx, else the UploadError.
util::Result<std::string, UploadError> read_answer(const diag::HttpResponse& answer,
                                                   std::optional<std::int64_t> captured_at, bool confirm,
                                                   std::int64_t now_ms);

// The classification table, given the answer's parts.
UploadError classify(int status, std::optional<std::string_view> code, std::int64_t hint_ms,
                     std::optional<std::int64_t> server_date, std::optional<std::int64_t> captured_at, bool confirm,
                     std::int64_t now_ms);

// The "code" of an error body {"error": {"code", "message"}}, if it reads as one.
std::optional<std::string> error_code(std::string_view body);

// Retry-After as whole seconds, held in 0..3600, in ms; 0 without a usable value.
std::int64_t retry_after_ms(std::optional<std::string_view> header);

// An HTTP-date (IMF-fixdate, RFC 850, asctime) as ms since 1970.
std::optional<std::int64_t> parse_http_date(std::string_view value);

// The refusal of a capture time by the server.
UploadError clock_ahead(std::int64_t captured_at, std::optional<std::int64_t> server_date, std::int64_t now_ms);

// A failure without an answer.
UploadError network_error_text(const diag::TransportError& failure);

}  // namespace velmora::queue::uploader
