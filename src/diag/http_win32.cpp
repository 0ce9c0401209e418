// The HTTP client on WinHTTP. One session pools connections for every
// request, and one connect handle per origin is kept for the client's life.
// WinHTTP knows only per-step time-outs, so each step (sending, waiting for
// the answer's head, each read) may wait at most the time left of the
// request's overall limit, and no step starts once it has passed. A thread
// per request to cancel it cost more than a small request itself.
#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <map>
#include <mutex>

#include "diag/http.h"

namespace velmora::diag {

namespace {

using Clock = std::chrono::steady_clock;

// Converts UTF-8 to UTF-16 in two calls: the first, with no buffer, returns the needed length and
// the second fills it; empty input returns straight away.
std::wstring widen(std::string_view s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

// The reverse of widen, from UTF-16 to UTF-8, measured and then filled the same way.
std::string narrow(std::wstring_view s) {
  if (s.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
  return out;
}


// Owns one request handle and closes it when it leaves scope; copying is deleted so a handle is
// never closed twice. The session and connect handles are not held this way: the client closes
// them in its destructor.
struct Handle {
  HINTERNET h = nullptr;
  Handle() = default;
  explicit Handle(HINTERNET x) : h(x) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h) WinHttpCloseHandle(h);
  }
};

// Failed name resolution, refused connections and every certificate or TLS failure count as
// Connect.
TransportErrorKind kind_of(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      return TransportErrorKind::Timeout;
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
      return TransportErrorKind::Connect;
    default:
      return TransportErrorKind::Other;
  }
}

class WinHttpClient final : public HttpClient {
 public:
  WinHttpClient(HttpClientOptions options, HINTERNET session) : options_(std::move(options)), session_(session) {}
  ~WinHttpClient() override {
    // Every cached connect handle is closed before the session it was opened on.
    for (auto& [origin, connect] : connects_) WinHttpCloseHandle(connect);
    WinHttpCloseHandle(session_);
  }

  HttpResult send(const HttpRequest& request) override {
    if (auto bad = check_request(request)) return util::Err{*bad};
    std::optional<Clock::time_point> deadline;
    // The deadline is fixed once, before parsing the URL, so every later step shares one overall
    // limit.
    if (request.timeout) deadline = Clock::now() + *request.timeout;

    std::wstring url = widen(request.url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    // A length of -1 asks WinHttpCrackUrl for pointers into url rather than copies; url outlives
    // them because host, path and extra copy them at once.
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts) ||
        (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)) {
      return failure(TransportErrorKind::Other, "invalid URL");
    }
    std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    // The fragment never goes on the wire.
    std::wstring extra(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    // For example, extra "?a=1#top" becomes "?a=1", and the request path becomes "/x?a=1" for path
    // "/x".
    if (auto hash = extra.find(L'#'); hash != std::wstring::npos) extra.resize(hash);
    path += extra;
    if (path.empty()) path = L"/";

    HINTERNET connect = connection(host, parts.nPort);
    // The connect handle is cached and shared, so it is never closed here, only the request handle
    // is.
    if (!connect) return last_failure();
    Handle req(WinHttpOpenRequest(connect, widen(request.method).c_str(), path.c_str(), nullptr,
                                  WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                  parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
    if (!req.h) return last_failure();
    // Redirects are turned off here for this request and in the session's policy as well.
    DWORD no_redirects = WINHTTP_DISABLE_REDIRECTS;
    if (!WinHttpSetOption(req.h, WINHTTP_OPTION_DISABLE_FEATURE, &no_redirects, sizeof(no_redirects))) {
      return last_failure();
    }

    std::wstring headers;
    // Each header becomes "Name: value\r\n"; an empty value goes out as "Name: ".
    for (const auto& h : request.headers) headers += widen(h.name) + L": " + widen(h.value) + L"\r\n";

    return exchange(req.h, headers, request, deadline);
  }

 private:
  // Requests of several threads may share one connect handle; it holds no
  // socket itself (the session pools those).
  HINTERNET connection(const std::wstring& host, INTERNET_PORT port) {
    // Keyed by host and port, so one host reached on two ports gets two connect handles.
    std::wstring origin = host + L":" + std::to_wstring(port);
    std::lock_guard lock(connects_mutex_);
    if (auto found = connects_.find(origin); found != connects_.end()) return found->second;
    HINTERNET connect = WinHttpConnect(session_, host.c_str(), port, 0);
    // A failed WinHttpConnect is not cached, so the next request to that origin tries again.
    if (connect) connects_.emplace(std::move(origin), connect);
    return connect;
  }

  HttpResult exchange(HINTERNET req, const std::wstring& headers, const HttpRequest& request,
                      std::optional<Clock::time_point> deadline) {
    const std::optional<std::string_view> body = body_of(request);
    DWORD size = body ? static_cast<DWORD>(body->size()) : 0;
    auto send = [&] {
      // limit_steps runs before sending and again before waiting for the answer, so each step
      // waits only for the time still left; a header length of -1 tells WinHTTP the string ends
      // with its null.
      return limit_steps(req, deadline) &&
             WinHttpSendRequest(req, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                                headers.empty() ? 0 : static_cast<DWORD>(-1),
                                body ? const_cast<char*>(body->data()) : WINHTTP_NO_REQUEST_DATA, size, size, 0) &&
             limit_steps(req, deadline) && WinHttpReceiveResponse(req, nullptr);
    };
    // step_failure decides whether the failure is the request's overall time-out or some other
    // WinHTTP error.
    if (!send()) return step_failure(deadline);

    HttpResponse response;
    auto head = [&] {
      DWORD status = 0, status_size = sizeof(status);
      // The status is read as a number; if that fails the head counts as a failed step.
      if (!WinHttpQueryHeaders(req, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size, WINHTTP_NO_HEADER_INDEX)) {
        return FALSE;
      }
      response.status = static_cast<int>(status);
      read_headers(req, response);
      return TRUE;
    };
    if (!head()) return step_failure(deadline);

    // From here on a failure keeps the status it follows.
    auto with_status = [&](HttpResult failed) {
      // Copies the status already read into the failure, so a caller that drops the body can still
      // go by the status.
      failed.error().status = response.status;
      return failed;
    };
    char buffer[16384];
    for (;;) {
      DWORD got = 0;
      // The time left is set again before every read, so once the deadline has passed no further
      // read starts, even while data is still arriving.
      if (!limit_steps(req, deadline) || !WinHttpReadData(req, buffer, sizeof(buffer), &got)) {
        return with_status(step_failure(deadline));
      }
      // A read of zero bytes marks the end of the body.
      if (got == 0) break;
      // Only a 2xx body is streamed to on_body; any other status is collected into response.body
      // as a whole.
      if (request.on_body && response.status >= 200 && response.status < 300) {
        if (!request.on_body(response, std::string_view(buffer, got))) {
          return failure(TransportErrorKind::Other, "the body was refused");
        }
      } else {
        response.body.append(buffer, got);
      }
    }
    return response;
  }

  static void read_headers(HINTERNET req, HttpResponse& response) {
    DWORD bytes = 0;
    // The first query passes no buffer only to learn the size in bytes, and it is expected to fail
    // with ERROR_INSUFFICIENT_BUFFER; otherwise no headers are kept.
    WinHttpQueryHeaders(req, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &bytes,
                        WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0) return;
    std::wstring raw(bytes / sizeof(wchar_t), L'\0');
    if (!WinHttpQueryHeaders(req, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(), &bytes,
                             WINHTTP_NO_HEADER_INDEX)) {
      return;
    }
    raw.resize(bytes / sizeof(wchar_t));
    std::string text = narrow(raw);
    // The text begins with the status line, which is skipped; the loop then moves from line end to
    // line end, and the blank last line has no colon, so split_header_line drops it.
    std::size_t start = text.find("\r\n");  // skip the status line
    while (start != std::string::npos) {
      start += 2;
      std::size_t end = text.find("\r\n", start);
      std::string_view line(text.data() + start, (end == std::string::npos ? text.size() : end) - start);
      if (auto header = split_header_line(line)) response.headers.push_back(std::move(*header));
      start = end;
    }
  }

  // Each step may wait at most the time left; false when none is left. The
  // answer's head is bounded as a whole too, not only each read of it.
  bool limit_steps(HINTERNET req, std::optional<Clock::time_point> deadline) {
    int connect = static_cast<int>(options_.connect_timeout.count());
    // With no deadline every step waits without limit except connecting, which keeps the client's
    // connect time-out.
    if (!deadline) return WinHttpSetTimeouts(req, 0, connect, 0, 0) != FALSE;
    // For example, with a 5000 ms limit and 1200 ms already spent, left is 3800: resolve, send and
    // receive each get 3800 ms, and connect gets min(3800, 10000) = 3800.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    if (left <= 0) {
      // Setting the last error lets step_failure and kind_of report this as a time-out.
      SetLastError(ERROR_WINHTTP_TIMEOUT);
      return false;
    }
    // Clamped to the largest int so a very long limit cannot overflow the millisecond argument.
    int step = static_cast<int>(std::min<long long>(left, 0x7fffffff));
    WinHttpSetTimeouts(req, step, std::min(step, connect), step, step);
    DWORD head = static_cast<DWORD>(step);
    // RECEIVE_RESPONSE_TIMEOUT bounds the wait for the whole head, not only each read of it.
    WinHttpSetOption(req, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &head, sizeof(head));
    return true;
  }

  HttpResult step_failure(std::optional<Clock::time_point> deadline) {
    DWORD code = GetLastError();
    // A step's own time-out is the time left to the deadline, and the system's
    // timers may fire up to one tick (~16 ms) before it: that is the deadline too.
    if (deadline && Clock::now() + std::chrono::milliseconds(20) >= *deadline) {
      return failure(TransportErrorKind::Timeout, "the request timed out");
    }
    return failure(kind_of(code), "WinHTTP error " + std::to_string(code));
  }
  // Used by setup steps before the exchange, where no deadline check applies.
  static HttpResult last_failure() {
    DWORD code = GetLastError();
    return failure(kind_of(code), "WinHTTP error " + std::to_string(code));
  }
  static HttpResult failure(TransportErrorKind kind, std::string detail) {
    return util::Err{TransportError{kind, std::move(detail)}};
  }

  HttpClientOptions options_;
  HINTERNET session_;
  std::mutex connects_mutex_;
  std::map<std::wstring, HINTERNET> connects_;  // by "host:port"
};

}  // namespace

util::Result<std::unique_ptr<HttpClient>, std::string> make_http_client(const HttpClientOptions& options) {
  // Trust anchors come from the system store only on Windows.
  if (!options.ca_file.empty()) return util::Err{std::string("a CA file is not supported by WinHTTP")};
  std::wstring agent = widen(options.user_agent);
  // The automatic proxy setting is tried first; when that session cannot be opened, the default
  // proxy setting is used instead.
  HINTERNET session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0);
  if (!session) {
    session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, 0);
  }
  if (!session) return util::Err{std::string("WinHttpOpen failed")};
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  // Redirects are refused for the whole session, and each request also disables them.
  WinHttpSetOption(session, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof(never));
  int connect = static_cast<int>(options.connect_timeout.count());
  // Resolve, send and receive wait without limit at session level; connecting keeps the configured
  // limit, and limit_steps overrides these for each request.
  WinHttpSetTimeouts(session, 0, connect, 0, 0);
  return std::unique_ptr<HttpClient>(std::make_unique<WinHttpClient>(options, session));
}

}  // namespace velmora::diag
