// The HTTP client on libcurl. Connections are pooled through one share
// handle, so every request of the client may reuse any idle connection.
// Easy handles are kept too: making and freeing one per request costs more
// CPU than a small request itself.
#include <curl/curl.h>

#include <array>
#include <mutex>
#include <vector>

#include "diag/http.h"

namespace velmora::diag {

namespace {

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;


struct BodyTarget {
  CURL* easy;
  const HttpRequest* request;
  HttpResponse* response;
  bool refused = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* target = static_cast<BodyTarget*>(user);
  std::string_view piece(data, size * count);
  if (target->request->on_body) {
    long status = 0;
    curl_easy_getinfo(target->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200 && status < 300) {
      target->response->status = static_cast<int>(status);
      if (!target->request->on_body(*target->response, piece)) {
        target->refused = true;
        return 0;  // libcurl ends the transfer
      }
      return piece.size();
    }
  }
  target->response->body.append(piece);
  return piece.size();
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* headers = static_cast<std::vector<std::pair<std::string, std::string>>*>(user);
  std::string_view line(data, size * count);
  // A status line starts a new answer (after an interim 1xx): only the last one's headers count.
  if (line.starts_with("HTTP/")) {
    headers->clear();
  } else if (auto header = split_header_line(line)) {
    headers->push_back(std::move(*header));
  }
  return size * count;
}

TransportErrorKind kind_of(CURLcode rc) {
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      return TransportErrorKind::Timeout;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
      return TransportErrorKind::Connect;
    default:
      return TransportErrorKind::Other;
  }
}

class CurlClient final : public HttpClient {
 public:
  explicit CurlClient(HttpClientOptions options) : options_(std::move(options)) {}
  ~CurlClient() override {
    idle_.clear();  // every easy handle leaves the share before it goes
    if (share_) curl_share_cleanup(share_);
  }

  bool init() {
    share_ = curl_share_init();
    if (!share_) return false;
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CurlClient::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CurlClient::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    return curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK &&
           curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
           curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
  }

  HttpResult send(const HttpRequest& request) override {
    if (auto bad = check_request(request)) return util::Err{*bad};
    Easy easy = take();
    if (!easy) return util::Err{TransportError{TransportErrorKind::Other, "could not start a request"}};
    CURL* h = easy.get();
    // Back to the idle list however this ends, with no option of this request left set.
    struct GiveBack {
      CurlClient& self;
      Easy& easy;
      ~GiveBack() { self.give_back(std::move(easy)); }
    } give_back{*this, easy};

    Slist headers = header_list(request);
    if (!headers) return util::Err{TransportError{TransportErrorKind::Other, "out of memory"}};

    HttpResponse response;
    curl_easy_setopt(h, CURLOPT_SHARE, share_);
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
#else
    curl_easy_setopt(h, CURLOPT_PROTOCOLS, long(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options_.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options_.ca_file.c_str());
    curl_easy_setopt(h, CURLOPT_USERAGENT, options_.user_agent.c_str());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(options_.connect_timeout.count()));
    curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, long(options_.pool_idle_timeout.count() / 1000));
    if (request.timeout) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(std::max<std::int64_t>(1, request.timeout->count())));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

    if (request.method == "HEAD") {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (auto body = body_of(request); body || request.method == "POST") {
      // Never a null pointer: libcurl would read the body from standard input.
      const char* data = body && body->data() ? body->data() : "";
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body ? body->size() : 0));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, data);
    } else {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
    if (request.method != "GET" && request.method != "POST" && request.method != "HEAD") {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    BodyTarget target{h, &request, &response};
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &target);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &response.headers);

    CURLcode rc = curl_easy_perform(h);
    if (target.refused) return util::Err{TransportError{TransportErrorKind::Other, "the body was refused"}};
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (rc != CURLE_OK) {
      TransportError failure{kind_of(rc), curl_easy_strerror(rc)};
      if (status >= 200) failure.status = static_cast<int>(status);  // an interim 1xx is no answer
      return util::Err{std::move(failure)};
    }
    response.status = static_cast<int>(status);
    return response;
  }

 private:
  // libcurl adds a form Content-Type to every POST and an Expect to large
  // bodies; neither is wanted unless the caller asks.
  static Slist header_list(const HttpRequest& request) {
    curl_slist* list = nullptr;
    bool has_type = false;
    auto add = [&](const std::string& line) {
      curl_slist* next = curl_slist_append(list, line.c_str());
      if (!next) return false;
      list = next;
      return true;
    };
    bool ok = true;
    for (const auto& h : request.headers) {
      if (h.name.size() == 12 && curl_strnequal(h.name.c_str(), "content-type", 12)) has_type = true;
      // "Name;" is libcurl's way to send a header with an empty value.
      ok = ok && add(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
    }
    if (!has_type) ok = ok && add("Content-Type:");
    ok = ok && add("Expect:");
    if (!ok) {
      curl_slist_free_all(list);
      return nullptr;
    }
    return Slist(list);
  }

  Easy take() {
    {
      std::lock_guard lock(idle_mutex_);
      if (!idle_.empty()) {
        Easy easy = std::move(idle_.back());
        idle_.pop_back();
        return easy;
      }
    }
    return Easy(curl_easy_init());
  }

  // curl_easy_reset clears every option but keeps the handle's own state
  // (its buffers and transfer machinery); connections stay in the share.
  void give_back(Easy easy) {
    if (!easy) return;
    curl_easy_reset(easy.get());
    std::lock_guard lock(idle_mutex_);
    idle_.push_back(std::move(easy));
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<CurlClient*>(user)->mutexes_[index(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<CurlClient*>(user)->mutexes_[index(data)].unlock();
  }
  static std::size_t index(curl_lock_data data) {
    auto i = static_cast<std::size_t>(data);
    return i < kLocks ? i : 0;
  }

  static constexpr std::size_t kLocks = CURL_LOCK_DATA_LAST;
  HttpClientOptions options_;
  CURLSH* share_ = nullptr;
  std::array<std::mutex, kLocks> mutexes_;
  std::mutex idle_mutex_;
  std::vector<Easy> idle_;  // at most as many as requests ever ran at once
};

}  // namespace

util::Result<std::unique_ptr<HttpClient>, std::string> make_http_client(const HttpClientOptions& options) {
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global != CURLE_OK) return util::Err{std::string("libcurl could not start")};
  auto client = std::make_unique<CurlClient>(options);
  if (!client->init()) return util::Err{std::string("libcurl share handle")};
  return std::unique_ptr<HttpClient>(std::move(client));
}

}  // namespace velmora::diag
