#pragma once
// The program's HTTP client: one request in, one answer (status, headers,
// body) or a transport failure out. Backends: libcurl (http_curl.cpp) and
// WinHTTP (http_win32.cpp).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/error.h"
#include "util/result.h"

namespace velmora::diag {

struct HttpHeader {
  std::string name;
  std::string value;
  // Never printed; the access token travels in such a header.
  bool sensitive = false;
};

struct HttpResponse;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<HttpHeader> headers;
  std::optional<std::string> body;
  // Sent in place of `body` when set, without copying: the bytes must stay
  // alive until send returns (an image read once and put as it is).
  std::optional<std::span<const std::uint8_t>> borrowed_body;
  // The whole exchange, from connecting to the answer's last byte; none = no limit.
  std::optional<std::chrono::milliseconds> timeout;
  // When set, the body of a 2xx answer goes here piece by piece instead of
  // into HttpResponse::body; `head` holds the status and headers. Returning
  // false ends the exchange with a transport failure of kind Other.
  std::function<bool(const HttpResponse& head, std::string_view piece)> on_body;
};

// The bytes to send: `borrowed_body`, else `body`; none when neither is set.
std::optional<std::string_view> body_of(const HttpRequest& request);

// Authorization: "Bearer {token}", marked sensitive.
void bearer(HttpRequest& request, std::string_view token);

struct HttpResponse {
  int status = 0;
  // In the order received; names as the server wrote them.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name (ASCII case-insensitive).
  std::optional<std::string_view> header(std::string_view name) const;
};

enum class TransportErrorKind : std::uint8_t {
  Timeout,  // the request's time-out ran out
  Connect,  // no connection could be made (name, refusal, TLS handshake)
  Other,    // anything else, a request refused before sending included
};

struct TransportError {
  TransportErrorKind kind = TransportErrorKind::Other;
  std::string detail;  // for logs; never holds a header value
  // The answer's status when the failure came after its status line (the
  // body broke off): a caller that drops the body may go by the status.
  std::optional<int> status;
};

using HttpResult = util::Result<HttpResponse, TransportError>;

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Safe to call from several threads at once.
  virtual HttpResult send(const HttpRequest& request) = 0;
};

struct HttpClientOptions {
  std::string user_agent;
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds pool_idle_timeout{90'000};
  // Trust anchors (PEM file) used in place of the system's, for tests with
  // their own certificate authority; verification itself is never off.
  // Only the libcurl backend takes one.
  std::string ca_file;
};

// A header name is an HTTP token; a value has no control character but tab.
bool valid_header_name(std::string_view name);
bool valid_header_value(std::string_view value);
// A received header line "name: value" as its name and value, each without
// the blanks, tabs and line ends around it; none without a colon.
std::optional<std::pair<std::string, std::string>> split_header_line(std::string_view line);
// Checks the method (a token), the URL (no blank or control character) and
// every header; the failure names no value.
std::optional<TransportError> check_request(const HttpRequest& request);

// The backend of this platform.
util::Result<std::unique_ptr<HttpClient>, std::string> make_http_client(const HttpClientOptions& options);

// "Velmora-Desktop/{version}"
std::string user_agent(std::string_view version);

// The client every part of the program uses: the user agent of this build,
// connect time-out 10 s, pooled connections idle for at most 90 s, no
// redirects followed, TLS always verified.
error::BridgeResult<std::shared_ptr<HttpClient>> http_client();

}  // namespace velmora::diag
