// https through the libcurl backend: verification is always on; a test CA
// is trusted only when the client is given its file.
#include <gtest/gtest.h>

#include "diag/http.h"
#include "harness/http_server.h"

namespace velmora::diag {
namespace {

using fakes::TestHttpServer;

// Starts an HTTPS test server with the test certificate and key, answering every request with 200
// "secure".
std::unique_ptr<TestHttpServer> tls_server() {
  auto server = std::make_unique<TestHttpServer>(std::make_unique<httplib::SSLServer>(
      VELMORA_TEST_DATA "/server.pem", VELMORA_TEST_DATA "/server.key"));
  server->answer(200, "secure");
  return server;
}

// Builds a client whose ca_file adds one trusted CA file; an empty string leaves only the system
// trust store.
std::unique_ptr<HttpClient> client(std::string ca_file) {
  HttpClientOptions options;
  options.user_agent = user_agent("2.0.4");
  options.ca_file = std::move(ca_file);
  auto c = make_http_client(options);
  EXPECT_TRUE(c.ok());
  return std::move(c).value();
}

HttpResult get(HttpClient& c, const std::string& url) {
  HttpRequest r;
  r.url = url;
  r.timeout = std::chrono::seconds(10);
  return c.send(r);
}

TEST(HttpTlsTest, TrustedCertificateIsAccepted) {
  auto server = tls_server();
  auto c = client(VELMORA_TEST_DATA "/ca.pem");
  auto answer = get(*c, server->url("/", "https"));
  ASSERT_TRUE(answer.ok()) << answer.error().detail;
  EXPECT_EQ(answer->body, "secure");
}

// A refused certificate counts as Connect, and an empty seen() shows that no request reached the
// handler.
TEST(HttpTlsTest, UnknownAuthorityIsRefusedAsNoConnection) {
  auto server = tls_server();
  auto c = client("");  // the system's trust store only
  auto answer = get(*c, server->url("/", "https"));
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().kind, TransportErrorKind::Connect) << answer.error().detail;
  EXPECT_TRUE(server->seen().empty());
}

// The default client from http_client() is given no test CA, so it refuses the test server too.
TEST(HttpTlsTest, ProductionClientDoesNotTrustTheTestAuthority) {
  auto server = tls_server();
  auto answer = get(*http_client().value(), server->url("/", "https"));
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().kind, TransportErrorKind::Connect);
}

}  // namespace
}  // namespace velmora::diag
