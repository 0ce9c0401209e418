// The HTTP client on WinHTTP. One session pools connections for every
// request. WinHTTP knows only per-step time-outs, so each step gets the
// time left of the request's overall limit, and a watchdog cancels the
// request if the limit passes while a step still waits.
#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "diag/http.h"

namespace velmora::diag {

namespace {

using Clock = std::chrono::steady_clock;

std::wstring widen(std::string_view s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view s) {
  if (s.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
  return out;
}


struct Handle {
  HINTERNET h = nullptr;
  Handle() = default;
  explicit Handle(HINTERNET x) : h(x) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h) WinHttpCloseHandle(h);
  }
  HINTERNET release() {
    HINTERNET x = h;
    h = nullptr;
    return x;
  }
};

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

// Cancels one request when its deadline passes. WinHTTP's only way to end
// a blocking step early is closing the handle it waits on; the watchdog
// does that only while the owner is inside a step, and the owner touches
// the handle again only when the watchdog has not fired.
class Watchdog {
 public:
  Watchdog(HINTERNET request, std::optional<Clock::time_point> deadline) : request_(request) {
    if (deadline) thread_ = std::thread([this, at = *deadline] { watch(at); });
  }
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (!closed_) WinHttpCloseHandle(request_);
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Runs one blocking step; false when the deadline passed before or during it.
  template <class F>
  bool step(F&& call, BOOL& ok) {
    {
      std::lock_guard lock(mutex_);
      if (fired_) return false;
      inside_ = true;
    }
    ok = call(request_);
    // Taking a contended lock may reset the thread's last error, which the
    // caller reads to tell a time-out from other failures.
    DWORD error = GetLastError();
    bool fired;
    {
      std::lock_guard lock(mutex_);
      inside_ = false;
      fired = fired_;
    }
    SetLastError(error);
    return !fired;
  }
  bool fired() {
    std::lock_guard lock(mutex_);
    return fired_;
  }

 private:
  void watch(Clock::time_point at) {
    std::unique_lock lock(mutex_);
    if (cv_.wait_until(lock, at, [this] { return done_; })) return;
    fired_ = true;
    if (inside_) {
      closed_ = true;
      WinHttpCloseHandle(request_);
    }
  }

  HINTERNET request_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  bool fired_ = false;
  bool inside_ = false;
  bool closed_ = false;
  std::thread thread_;
};

class WinHttpClient final : public HttpClient {
 public:
  WinHttpClient(HttpClientOptions options, HINTERNET session) : options_(std::move(options)), session_(session) {}
  ~WinHttpClient() override { WinHttpCloseHandle(session_); }

  HttpResult send(const HttpRequest& request) override {
    if (auto bad = check_request(request)) return util::Err{*bad};
    std::optional<Clock::time_point> deadline;
    if (request.timeout) deadline = Clock::now() + *request.timeout;

    std::wstring url = widen(request.url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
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
    if (auto hash = extra.find(L'#'); hash != std::wstring::npos) extra.resize(hash);
    path += extra;
    if (path.empty()) path = L"/";

    Handle connect(WinHttpConnect(session_, host.c_str(), parts.nPort, 0));
    if (!connect.h) return last_failure();
    Handle req(WinHttpOpenRequest(connect.h, widen(request.method).c_str(), path.c_str(), nullptr,
                                  WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                  parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
    if (!req.h) return last_failure();
    DWORD no_redirects = WINHTTP_DISABLE_REDIRECTS;
    if (!WinHttpSetOption(req.h, WINHTTP_OPTION_DISABLE_FEATURE, &no_redirects, sizeof(no_redirects))) {
      return last_failure();
    }

    std::wstring headers;
    for (const auto& h : request.headers) headers += widen(h.name) + L": " + widen(h.value) + L"\r\n";

    Watchdog watchdog(req.release(), deadline);
    return exchange(watchdog, headers, request, deadline);
  }

 private:
  HttpResult exchange(Watchdog& dog, const std::wstring& headers, const HttpRequest& request,
                      std::optional<Clock::time_point> deadline) {
    const HttpResult timed_out = failure(TransportErrorKind::Timeout, "the request timed out");
    BOOL ok = FALSE;
    const std::optional<std::string_view> body = body_of(request);
    DWORD size = body ? static_cast<DWORD>(body->size()) : 0;
    auto send = [&](HINTERNET req) {
      return limit_steps(req, deadline) &&
             WinHttpSendRequest(req, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                                headers.empty() ? 0 : static_cast<DWORD>(-1),
                                body ? const_cast<char*>(body->data()) : WINHTTP_NO_REQUEST_DATA, size, size, 0) &&
             limit_steps(req, deadline) && WinHttpReceiveResponse(req, nullptr);
    };
    if (!dog.step(send, ok)) return timed_out;
    if (!ok) return step_failure(deadline);

    HttpResponse response;
    auto head = [&](HINTERNET req) {
      DWORD status = 0, status_size = sizeof(status);
      if (!WinHttpQueryHeaders(req, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size, WINHTTP_NO_HEADER_INDEX)) {
        return FALSE;
      }
      response.status = static_cast<int>(status);
      read_headers(req, response);
      return TRUE;
    };
    if (!dog.step(head, ok)) return timed_out;
    if (!ok) return step_failure(deadline);

    // From here on a failure keeps the status it follows.
    auto with_status = [&](HttpResult failed) {
      failed.error().status = response.status;
      return failed;
    };
    char buffer[16384];
    for (;;) {
      DWORD got = 0;
      auto read = [&](HINTERNET req) {
        return limit_steps(req, deadline) && WinHttpReadData(req, buffer, sizeof(buffer), &got);
      };
      if (!dog.step(read, ok)) return with_status(timed_out);
      if (!ok) return with_status(step_failure(deadline));
      if (got == 0) break;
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
    std::size_t start = text.find("\r\n");  // skip the status line
    while (start != std::string::npos) {
      start += 2;
      std::size_t end = text.find("\r\n", start);
      std::string_view line(text.data() + start, (end == std::string::npos ? text.size() : end) - start);
      if (auto header = split_header_line(line)) response.headers.push_back(std::move(*header));
      start = end;
    }
  }

  // Each step may wait at most the time left; false when none is left.
  bool limit_steps(HINTERNET req, std::optional<Clock::time_point> deadline) {
    int connect = static_cast<int>(options_.connect_timeout.count());
    if (!deadline) return WinHttpSetTimeouts(req, 0, connect, 0, 0) != FALSE;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    if (left <= 0) {
      SetLastError(ERROR_WINHTTP_TIMEOUT);
      return false;
    }
    int step = static_cast<int>(std::min<long long>(left, 0x7fffffff));
    WinHttpSetTimeouts(req, step, std::min(step, connect), step, step);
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
  static HttpResult last_failure() {
    DWORD code = GetLastError();
    return failure(kind_of(code), "WinHTTP error " + std::to_string(code));
  }
  static HttpResult failure(TransportErrorKind kind, std::string detail) {
    return util::Err{TransportError{kind, std::move(detail)}};
  }

  HttpClientOptions options_;
  HINTERNET session_;
};

}  // namespace

util::Result<std::unique_ptr<HttpClient>, std::string> make_http_client(const HttpClientOptions& options) {
  // Trust anchors come from the system store only on Windows.
  if (!options.ca_file.empty()) return util::Err{std::string("a CA file is not supported by WinHTTP")};
  std::wstring agent = widen(options.user_agent);
  HINTERNET session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0);
  if (!session) {
    session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, 0);
  }
  if (!session) return util::Err{std::string("WinHttpOpen failed")};
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(session, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof(never));
  int connect = static_cast<int>(options.connect_timeout.count());
  WinHttpSetTimeouts(session, 0, connect, 0, 0);
  return std::unique_ptr<HttpClient>(std::make_unique<WinHttpClient>(options, session));
}

}  // namespace velmora::diag
