/*
 * Holds the backend-independent parts of the HTTP client: picking the bytes to send, adding a
 * bearer header, looking up answer headers, splitting received header lines, and checking a
 * request before it goes out. Both backends call check_request at the start of send and use
 * split_header_line and body_of. http_client builds the options from this build's version and
 * wraps the backend of make_http_client in a shared pointer for every caller.
 */
#include <cctype>
#include <string>

#include "diag/http.h"
#include "util/text.h"

namespace velmora::diag {

namespace {

// Letters, digits and the punctuation an HTTP token allows; the method is checked with the same
// rule as a header name.
bool token_char(unsigned char c) {
  if (std::isalnum(c)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::optional<std::string_view> body_of(const HttpRequest& request) {
  // borrowed_body wins even when body is also set, and is viewed in place, not copied.
  if (request.borrowed_body) {
    return std::string_view(reinterpret_cast<const char*>(request.borrowed_body->data()), request.borrowed_body->size());
  }
  if (request.body) return std::string_view(*request.body);
  return std::nullopt;
}

void bearer(HttpRequest& request, std::string_view token) {
  request.headers.push_back({"Authorization", "Bearer " + std::string(token), true});
}

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  // A linear scan, so with a repeated header the earliest one received is returned.
  for (const auto& [n, v] : headers) {
    if (util::equals_ascii_nocase(n, name)) return std::string_view(v);
  }
  return std::nullopt;
}

bool valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!token_char(c)) return false;
  }
  return true;
}

bool valid_header_value(std::string_view value) { return !util::has_ascii_control(value, "\t"); }

std::optional<std::pair<std::string, std::string>> split_header_line(std::string_view line) {
  constexpr std::string_view kLineSpace = " \t\r\n";
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  // Only the first colon splits, so "X-A: b:c" gives ("X-A", "b:c").
  return std::pair<std::string, std::string>(util::trim_ascii(line.substr(0, colon), kLineSpace),
                                             util::trim_ascii(line.substr(colon + 1), kLineSpace));
}

std::optional<TransportError> check_request(const HttpRequest& request) {
  if (!valid_header_name(request.method)) return TransportError{TransportErrorKind::Other, "invalid method"};
  for (unsigned char c : request.url) {
    // Nothing in an address may end the request line early.
    if (c <= 0x20 || c == 0x7f) return TransportError{TransportErrorKind::Other, "invalid URL"};
  }
  for (const auto& h : request.headers) {
    if (!valid_header_name(h.name)) return TransportError{TransportErrorKind::Other, "invalid header name"};
    if (!valid_header_value(h.value)) {
      // The value may be a secret: only the header's name is told.
      return TransportError{TransportErrorKind::Other, "invalid value in header " + h.name};
    }
  }
  return std::nullopt;
}

std::string user_agent(std::string_view version) { return "Velmora-Desktop/" + std::string(version); }

error::BridgeResult<std::shared_ptr<HttpClient>> http_client() {
  HttpClientOptions options;
  options.user_agent = user_agent(VELMORA_VERSION);
  auto client = make_http_client(options);
  // The backend's own message is dropped; the caller sees only an Internal error.
  if (!client) return error::fail(error::ErrorCode::Internal, "could not build the HTTP client");
  return std::shared_ptr<HttpClient>(std::move(client).value());
}

}  // namespace velmora::diag
