// The HTTP client against a real server on 127.0.0.1 (both backends).
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <span>
#include <thread>

#include "diag/http.h"
#include "harness/http_server.h"
#include "util/json.h"

namespace velmora::diag {
namespace {

using namespace std::chrono_literals;
using fakes::TestHttpServer;

// Fetches the default client through http_client(); if it cannot be built, the EXPECT records a
// failure in the calling test.
std::shared_ptr<HttpClient> client() {
  auto c = http_client();
  EXPECT_TRUE(c.ok());
  return c.value();
}

// Builds a bare request with the given method and URL and a 10-second timeout.
// StallAfterHeadersEndsInTimeOut lowers that timeout; the other tests keep it.
HttpRequest request(std::string method, std::string url) {
  HttpRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.timeout = 10s;
  return r;
}

// Checks what actually goes over the wire: a binary body is sent whole, Content-Length comes from
// its size, the User-Agent is added, caller headers pass through unchanged, and no Expect header
// is sent.
TEST(HttpClientTest, SendsUserAgentHeadersAndBodyAsGiven) {
  TestHttpServer server;
  server.answer(200, "ok");
  auto r = request("PUT", server.url("/up/load?x=1"));
  r.headers = {{"Content-Type", "image/webp"}, {"X-Amz-Meta", "v1"}};
  // The length-taking constructor keeps the leading NUL byte; a plain literal would stop at it and
  // give an empty body.
  r.body = std::string("\x00\x01webp", 6);
  auto answer = client()->send(r);
  ASSERT_TRUE(answer.ok()) << answer.error().detail;
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "ok");

  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "PUT");
  // The server records the path without the query, so "?x=1" is not part of it.
  EXPECT_EQ(seen[0].path, "/up/load");
  EXPECT_EQ(seen[0].body, std::string("\x00\x01webp", 6));
  EXPECT_EQ(seen[0].header("User-Agent"), "Velmora-Desktop/" VELMORA_VERSION);
  EXPECT_EQ(seen[0].header("Content-Type"), "image/webp");
  EXPECT_EQ(seen[0].header("X-Amz-Meta"), "v1");
  EXPECT_EQ(seen[0].header("Content-Length"), "6");
  // Without an Expect header, the body follows the headers at once instead of waiting for a
  // 100-continue answer.
  EXPECT_EQ(seen[0].header("Expect"), std::nullopt);
}

// A POST built with no body still goes out as POST, with an empty body and no Content-Type.
TEST(HttpClientTest, PostWithoutBodyCarriesNoContentType) {
  TestHttpServer server;
  server.answer(204);
  auto answer = client()->send(request("POST", server.url("/confirm")));
  ASSERT_TRUE(answer.ok()) << answer.error().detail;
  EXPECT_EQ(answer->status, 204);
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].header("Content-Type"), std::nullopt);
  EXPECT_EQ(seen[0].body, "");
}

// A 503 is still an ok() result, because only the failure to get an answer is a transport error.
// Header lookup ignores case: "retry-after" and "RETRY-AFTER" both find the value sent as
// "Retry-After".
TEST(HttpClientTest, ReturnsStatusHeadersAndBodyOfErrors) {
  TestHttpServer server;
  server.answer(503, R"({"error":{}})", {{"Retry-After", "120"}, {"X-Twice", "a"}});
  auto answer = client()->send(request("GET", server.url("/x")));
  ASSERT_TRUE(answer.ok()) << answer.error().detail;
  EXPECT_EQ(answer->status, 503);
  EXPECT_EQ(answer->header("retry-after"), "120");
  EXPECT_EQ(answer->header("RETRY-AFTER"), "120");
  EXPECT_EQ(answer->header("Missing"), std::nullopt);
  EXPECT_EQ(answer->body, R"({"error":{}})");
}

// The 302 comes back as it is; a single entry in seen() shows that no second request went to
// /elsewhere.
TEST(HttpClientTest, RedirectIsReturnedNotFollowed) {
  TestHttpServer server;
  server.answer(302, "", {{"Location", "/elsewhere"}});
  auto answer = client()->send(request("POST", server.url("/start")));
  ASSERT_TRUE(answer.ok()) << answer.error().detail;
  EXPECT_EQ(answer->status, 302);
  EXPECT_EQ(answer->header("Location"), "/elsewhere");
  ASSERT_EQ(server.seen().size(), 1u);
}

// The handler sends the status, the headers and one byte of a chunked body, then blocks. The
// client must still end with Timeout, even though the head of the answer already arrived.
TEST(HttpClientTest, StallAfterHeadersEndsInTimeOut) {
  // Declared before the server, so they outlive its threads.
  std::mutex m;
  std::condition_variable cv;
  bool released = false;
  TestHttpServer server;
  server.on([&](const httplib::Request&, httplib::Response& res) {
    res.status = 200;
    res.set_chunked_content_provider("application/json", [&](size_t, httplib::DataSink& sink) {
      sink.write("{", 1);
      std::unique_lock lock(m);
      // The wait is capped at 10 s, so the server thread ends even if the release below never
      // happens.
      cv.wait_for(lock, 10s, [&] { return released; });
      return false;
    });
  });
  auto r = request("GET", server.url("/slow"));
  // 300 ms is far below the handler's 10 s cap, so only the client's own timeout can end this
  // call.
  r.timeout = 300ms;
  auto answer = client()->send(r);
  {
    // The release comes only after send returns, and it lets the blocked provider finish before
    // the server is destroyed at the end of the scope.
    std::lock_guard lock(m);
    released = true;
  }
  cv.notify_all();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().kind, TransportErrorKind::Timeout) << answer.error().detail;
}

// The declared length is 100, but the provider gives up after 3 bytes, so the connection closes
// mid-body.
TEST(HttpClientTest, BodyBrokenOffAfterTheStatusLineKeepsTheStatus) {
  TestHttpServer server;
  server.on([](const httplib::Request&, httplib::Response& res) {
    res.status = 503;
    res.set_content_provider(100, "text/plain", [](std::size_t, std::size_t, httplib::DataSink& sink) {
      sink.write("abc", 3);
      return false;
    });
  });
  auto put = request("PUT", server.url("/cut"));
  put.body = "image";
  // libcurl reports the cut; WinHTTP under wine ends the body quietly. Either way the status is known.
  auto answer = client()->send(put);
  // If ok(), the status comes from the answer; if not, from error().status. A missing status
  // becomes 0, which fails the comparison with 503.
  EXPECT_EQ(answer.ok() ? answer->status : answer.error().status.value_or(0), 503);

  // As a contrast, when no connection is made there is no status at all.
  auto refused = client()->send(request("GET", "http://127.0.0.1:" + std::to_string(fakes::closed_port()) + "/"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().status, std::nullopt);
}

// The port from closed_port() is expected to have no listener, and the failure must be classed as
// Connect.
TEST(HttpClientTest, ClosedPortIsConnectFailure) {
  int port = fakes::closed_port();
  auto answer = client()->send(request("GET", "http://127.0.0.1:" + std::to_string(port) + "/"));
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().kind, TransportErrorKind::Connect) << answer.error().detail;
}

TEST(HttpClientTest, ControlCharactersInRequestsAreRefusedBeforeSending) {
  TestHttpServer server;
  server.answer(200);
  // These cover values with CR/LF, a bare LF, NUL or DEL, and names with a space, a colon or no
  // characters. The "abc" token lets the loop check that no value is copied into detail.
  const std::vector<HttpHeader> bad = {
      {"Authorization", "Bearer abc\r\nX-Injected: 1", true},
      {"Authorization", "Bearer abc\ndef", true},
      {"X-Null", std::string("a\0b", 3)},
      {"X-Del", "a\x7f"},
      {"Bad Name", "v"},
      {"Bad:Name", "v"},
      {"", "v"},
  };
  for (const auto& h : bad) {
    auto r = request("GET", server.url("/"));
    r.headers = {h};
    auto answer = client()->send(r);
    ASSERT_FALSE(answer.ok()) << h.name;
    EXPECT_EQ(answer.error().kind, TransportErrorKind::Other);
    EXPECT_EQ(answer.error().detail.find("abc"), std::string::npos) << "a header value leaked into the failure";
  }
  // The three cases are a method carrying a whole request line, a URL with a space, and a URL with
  // CR/LF.
  for (auto [method, url] : {std::pair<std::string, std::string>{"GET /x HTTP/1.1\r\nX: y", server.url("/")},
                              {"GET", server.url("/a b")},
                              {"GET", server.url("/a\r\nX-Injected: 1")}}) {
    auto answer = client()->send(request(method, url));
    ASSERT_FALSE(answer.ok()) << url;
    EXPECT_EQ(answer.error().kind, TransportErrorKind::Other);
  }
  // Ten refusals, and the server saw none of them, so every check runs before anything is written
  // to a connection.
  EXPECT_TRUE(server.seen().empty());

  // A tab inside a value is accepted, so not every control character is refused.
  auto r = request("GET", server.url("/"));
  r.headers = {{"X-Tab", "a\tb"}};
  EXPECT_TRUE(client()->send(r).ok());
}

TEST(HttpClientTest, HeaderLinesSplitAtTheFirstColon) {
  using Split = std::optional<std::pair<std::string, std::string>>;
  EXPECT_EQ(split_header_line("Content-Length: 12\r\n"), (Split{{"Content-Length", "12"}}));
  EXPECT_EQ(split_header_line(" Location :\thttp://h:1/x \r\n"), (Split{{"Location", "http://h:1/x"}}));
  EXPECT_EQ(split_header_line("X-Empty:"), (Split{{"X-Empty", ""}}));
  EXPECT_EQ(split_header_line("\vX:\f"), (Split{{"\vX", "\f"}}));  // only blanks, tabs and line ends go
  EXPECT_EQ(split_header_line("no colon\r\n"), std::nullopt);
}

// All three requests arrive from the same remote port, so one connection carried them in turn.
TEST(HttpClientTest, ConnectionsArePooledAcrossRequests) {
  TestHttpServer server;
  server.answer(200, "ok");
  auto c = client();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(c->send(request("GET", server.url("/"))).ok());
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].remote_port, seen[1].remote_port);
  EXPECT_EQ(seen[1].remote_port, seen[2].remote_port);
}

// One client's requests in turn: nothing of one (method, headers, body,
// streaming) may reach the next, whatever transport state is kept between them.
TEST(HttpClientTest, NothingOfOneRequestLeaksIntoTheNext) {
  TestHttpServer server;
  // Each answer is "echo:" plus the request body, so every reply shows exactly which body arrived.
  server.on([](const httplib::Request& req, httplib::Response& res) { res.set_content("echo:" + req.body, "text/plain"); });
  auto c = client();
  const std::vector<std::uint8_t> image{0, 1, 'w', 'e', 'b', 'p'};

  auto put = request("PUT", server.url("/image"));
  put.headers = {{"Content-Type", "image/webp"}, {"X-Only-Once", "1"}, {"Authorization", "Bearer t", true}};
  // A span does not own its bytes, so image must stay alive until send returns.
  put.borrowed_body = std::span<const std::uint8_t>(image);
  std::string streamed;
  // With on_body set, a 200 body goes to the callback instead of the answer; returning true keeps
  // it coming.
  put.on_body = [&](const HttpResponse&, std::string_view piece) {
    streamed.append(piece);
    return true;
  };
  auto first = c->send(put);
  ASSERT_TRUE(first.ok()) << first.error().detail;
  EXPECT_EQ(first->body, "");
  // 11 bytes: "echo:" is 5, plus the 6 body bytes.
  EXPECT_EQ(streamed, std::string("echo:\x00\x01webp", 11));

  // The answer "echo:" with nothing after it shows that none of the PUT's borrowed body reached
  // this GET.
  auto get = c->send(request("GET", server.url("/plain")));
  ASSERT_TRUE(get.ok()) << get.error().detail;
  EXPECT_EQ(get->body, "echo:");
  auto post = c->send(request("POST", server.url("/confirm")));
  ASSERT_TRUE(post.ok()) << post.error().detail;

  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].body, std::string("\x00\x01webp", 6));
  EXPECT_EQ(seen[0].header("Content-Length"), "6");
  EXPECT_EQ(seen[0].header("X-Only-Once"), "1");
  EXPECT_EQ(seen[1].remote_port, seen[0].remote_port);  // the connection is kept, nothing else
  for (std::size_t i = 1; i < 3; ++i) {
    SCOPED_TRACE(seen[i].path);
    EXPECT_EQ(seen[i].method, i == 1 ? "GET" : "POST");
    EXPECT_EQ(seen[i].body, "");
    for (const char* name : {"X-Only-Once", "Authorization", "Content-Type"}) {
      EXPECT_EQ(seen[i].header(name), std::nullopt) << name;
    }
    EXPECT_EQ(seen[i].header("User-Agent"), "Velmora-Desktop/" VELMORA_VERSION);
  }
  // The GET carries no Content-Length; the POST may send "0" or leave it out, and value_or accepts
  // both.
  EXPECT_EQ(seen[1].header("Content-Length"), std::nullopt);
  EXPECT_EQ(seen[2].header("Content-Length").value_or("0"), "0");
}

// Six threads send five POSTs each through one shared client. Each body is unique (thread 2, call
// 3 sends "203"), and a call counts only when its own body comes back, so any mix-up between
// threads keeps good below 30.
TEST(HttpClientTest, ServesSeveralThreadsAtOnce) {
  TestHttpServer server;
  server.on([](const httplib::Request& req, httplib::Response& res) { res.set_content(req.body, "text/plain"); });
  auto c = client();
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        auto r = request("POST", server.url("/echo"));
        r.body = std::to_string(t * 100 + i);
        auto answer = c->send(r);
        if (answer.ok() && answer->body == *r.body) ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 30);
}

}  // namespace
}  // namespace velmora::diag

namespace velmora::diag {
namespace {

// Shows how on_body is used: a 200 body is streamed to it with the response head, a 404 body stays
// in answer->body, and a callback returning false turns the send into an Other error.
TEST(HttpClientStreaming, SuccessBodyComesInPiecesOtherBodiesStayInTheAnswer) {
  fakes::TestHttpServer server;
  // At 200,000 bytes, the body is expected to arrive in more than one piece.
  const std::string big(200'000, 'b');
  server.on([&](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/missing") {
      res.status = 404;
      res.set_content("not here", "text/plain");
    } else {
      res.set_content(big, "application/octet-stream");
    }
  });
  std::string streamed;
  int pieces = 0;
  std::optional<std::string> length;
  HttpRequest r;
  r.url = server.url("/package");
  r.timeout = std::chrono::seconds(10);
  r.on_body = [&](const HttpResponse& head, std::string_view piece) {
    EXPECT_EQ(head.status, 200);
    // The head is passed with every piece, so Content-Length can be read inside the callback.
    if (auto l = head.header("Content-Length")) length = std::string(*l);
    streamed.append(piece);
    ++pieces;
    return true;
  };
  auto answer = http_client().value()->send(r);
  ASSERT_TRUE(answer.ok()) << answer.error().detail;
  EXPECT_EQ(answer->status, 200);
  EXPECT_TRUE(answer->body.empty());
  EXPECT_EQ(streamed, big);
  EXPECT_GT(pieces, 1);
  EXPECT_EQ(length, "200000");

  streamed.clear();
  r.url = server.url("/missing");
  // on_body is still set, but the 404 body must bypass it.
  answer = http_client().value()->send(r);
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer->status, 404);
  EXPECT_EQ(answer->body, "not here");
  EXPECT_TRUE(streamed.empty());

  r.url = server.url("/package");
  // The callback refuses the first piece, so the send fails instead of returning a partial body.
  r.on_body = [](const HttpResponse&, std::string_view) { return false; };
  answer = http_client().value()->send(r);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().kind, TransportErrorKind::Other);
}

}  // namespace
}  // namespace velmora::diag
