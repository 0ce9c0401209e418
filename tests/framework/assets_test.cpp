/*
 * Exercises `resolve`, which maps a request path to an asset in a `Table` and answers with a
 * status, body, content type and headers. Most tests use the build-made fixture table. Its checks,
 * in turn, cover the path fallback rules and content types, and the Content-Security-Policy that
 * only documents carry. They then cover the 404s for paths that escape or are malformed, exact
 * `find` lookup, and streams cut short. The last test runs the same checks against the program's
 * own embedded table, whose policy comes from the build configuration.
 */
#include "framework/assets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "build_config.h"

namespace velmora::framework::assets {
namespace testing {
const Table& fixture();  // tests/framework/asset_fixture, made by the build step
}
namespace {

using testing::fixture;

// Base policy handed to `resolve`; the hashes are inserted only into its `script-src` directive,
// so the other two directives must come back unchanged.
constexpr std::string_view kPolicy = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'";
// The fixture's script files' hashes in byte order (lazy/chunk.js sorts first),
// then each document's own inline script.
constexpr std::string_view kChunkHash = "'sha256-+eP4ClxvbE/2UnJt0iR7PN30qYy622fu2YZlKjad2ls='";
constexpr std::string_view kAppHash = "'sha256-9hUkC99LmuWJ2mDhpwJyjcZbNK4XTtI6nwfmFzIjLsU='";
constexpr std::string_view kIndexInline = "'sha256-7ojRbDWqyPt+sb9vni7FhiPAHN+fpbhkaPv2JPdLivg='";
constexpr std::string_view kPageInline = "'sha256-OnLVZ6Bu9lyOCfG8wplcyCNRKW8lIjel7c72FAa5dHc='";

// Returns the first header with exactly that name; a missing header yields "(none)" so a failed
// comparison shows plainly rather than as an empty string.
std::string header(const Response& r, std::string_view name) {
  for (const auto& [k, v] : r.headers) {
    if (k == name) return v;
  }
  return "(none)";
}

// Expected document policy: `script-src 'self'`, then the chunk hash and the app hash in that
// sorted order, then the document's own inline hash, with every other directive kept from
// `kPolicy`.
std::string document_policy(std::string_view own) {
  return "default-src 'self'; script-src 'self' " + std::string(kChunkHash) + " " + std::string(kAppHash) +
         " " + std::string(own) + "; style-src 'self' 'unsafe-inline'";
}

TEST(Assets, RequestsResolveByTheFallbackRules) {
  struct Case {
    std::string_view request;
    std::string_view body_start;  // of the file that answers
    std::string_view type;
  };
  const Case cases[] = {
      {"/", "<!doctype html>\n<html", "text/html"},
      {"", "<!doctype html>\n<html", "text/html"},
      {"/index.html", "<!doctype html>\n<html", "text/html"},
      {"/index.html/", "<!doctype html>\n<html", "text/html"},
      {"/about", "<!doctype html>\n<html", "text/html"},             // no such file: the document
      {"/Index.html", "<!doctype html>\n<html", "text/html"},        // case counts
      {"/?x=1#/main", "<!doctype html>\n<html", "text/html"},
      {"/page", "<!doctype html><title>Page", "text/html"},          // path + ".html"
      {"/docs/", "<!doctype html><title>Docs", "text/html"},         // path + "/index.html"
      {"/docs", "<!doctype html><title>Docs", "text/html"},
      {"/app.js", "export const app", "text/javascript"},
      {"/app.js?v=2", "export const app", "text/javascript"},
      {"app.js", "export const app", "text/javascript"},            // looked up with a leading "/"
      {"/lazy/chunk.js", "export const chunk", "text/javascript"},
      {"/lazy%2Dchunk.js", "<!doctype html>\n<html", "text/html"},  // decodes to a missing path
      {"/styles.css", "body{margin:0}", "text/css"},
      {"/with%20space.txt", "spaced", "text/plain"},
      {"/brand/mark.svg", "GIF89a<svg", "image/svg+xml"},           // svg: never by its content
      {"/media/font.bin", "wOF2", "application/font-woff"},         // by signature, whatever the name
      {"/favicon.ico", std::string_view("\0\0\1\0", 4), "image/vnd.microsoft.icon"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    auto r = resolve(fixture(), c.request, kPolicy);
    EXPECT_EQ(r.status, 200);
    // Only the start of the body is compared, enough to tell which fixture file answered.
    EXPECT_EQ(r.body.substr(0, c.body_start.size()), c.body_start);
    EXPECT_EQ(r.content_type, c.type);
  }
}

TEST(Assets, DocumentsCarryThePolicyWithEveryScriptHashAndTheirOwn) {
  struct Case {
    std::string_view request;
    std::string policy;
  };
  const Case cases[] = {
      {"/", document_policy(kIndexInline)},
      {"/index.html", document_policy(kIndexInline)},
      {"/about", document_policy(kIndexInline)},
      {"/page.html", document_policy(kPageInline)},
      // A document without inline scripts gets the script files' hashes only.
      {"/docs/", "default-src 'self'; script-src 'self' " + std::string(kChunkHash) + " " +
                     std::string(kAppHash) + "; style-src 'self' 'unsafe-inline'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    auto r = resolve(fixture(), c.request, kPolicy);
    EXPECT_EQ(header(r, "Content-Security-Policy"), c.policy);
  }
  // Anything that is not a document gets no headers at all, so not even the bare policy.
  for (auto other : {"/app.js", "/styles.css", "/brand/mark.svg", "/media/font.bin"}) {
    auto r = resolve(fixture(), other, kPolicy);
    EXPECT_TRUE(r.headers.empty()) << other;
  }
}

// A path that merely doesn't exist falls back to the document with 200, but these return 404. Raw
// or encoded dot segments, encoded slashes and backslashes, embedded NUL, and broken escapes such
// as "%zz" or a trailing "%2" are refused before any fallback. Even "/lazy/../index.html" is
// refused rather than normalised.
TEST(Assets, PathsThatTryToLeaveTheTableAreNotFound) {
  const std::string_view attempts[] = {
      "/../CMakeLists.txt",
      "/lazy/../index.html",
      "/..",
      "/%2e%2e/etc/passwd",
      "/lazy/%2E%2E/%2e%2e/x",
      "/..%2findex.html",
      "/brand%2Fmark.svg",
      "/brand%2fmark.svg",
      "/brand%5Cmark.svg",
      "/brand\\mark.svg",
      std::string_view("/index.html\0.png", 16),
      "/index.html%00",
      "/%zz",
      "/app.js%2",
  };
  for (auto a : attempts) {
    SCOPED_TRACE(std::string(a));
    auto r = resolve(fixture(), a, kPolicy);
    EXPECT_EQ(r.status, 404);
    // `rfind(prefix, 0) == 0` is a starts-with test.
    EXPECT_EQ(r.body.rfind("asset not found: ", 0), 0u);
    EXPECT_TRUE(r.headers.empty());
  }
}

TEST(Assets, LookupIsExactAndADamagedStreamCountsAsMissing) {
  const Table& t = fixture();
  EXPECT_NE(t.find("/index.html"), nullptr);
  EXPECT_EQ(t.find("/INDEX.HTML"), nullptr);
  EXPECT_EQ(t.find("index.html"), nullptr);
  EXPECT_EQ(t.find("/index.htm"), nullptr);
  // Every asset is found at its own path, and the pointer is to that very entry, not to a copy.
  for (const auto& a : t.assets) EXPECT_EQ(t.find(a.path), &a);

  // The same table with the document's and one script's streams cut short.
  std::vector<Asset> damaged(t.assets.begin(), t.assets.end());
  for (auto& a : damaged) {
    // Halving a recorded size cuts that asset's stream short, so reading it fails.
    if (a.path == "/index.html" || a.path == "/app.js") a.size /= 2;
  }
  Table broken = t;
  broken.assets = damaged;
  EXPECT_FALSE(broken.get("/app.js"));
  auto r = resolve(broken, "/app.js", kPolicy);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "asset not found: /app.js");
  // "/page" still answers because only "/index.html" and "/app.js" were damaged, and "/page.html"
  // was not.
  EXPECT_EQ(resolve(broken, "/page", kPolicy).status, 200);
}

TEST(Assets, AnEmptyTableAnswersNotFound) {
  Table empty;
  auto r = resolve(empty, "/", kPolicy);
  EXPECT_EQ(r.status, 404);
  // With nothing to serve, "/" reports the document path it fell back to, "/index.html", rather
  // than the path requested.
  EXPECT_EQ(r.body, "asset not found: /index.html");
}

// `policy_with_hashes` appends after `script-src` alone: `script-src-elem` is left untouched, and
// a policy without `script-src` gets no directive added.
TEST(Assets, PolicyGetsTheHashesBehindScriptSrcOnly) {
  std::string_view hashes[] = {"'sha256-a'", "'sha256-b'"};
  EXPECT_EQ(policy_with_hashes("default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'", hashes),
            "default-src 'self'; script-src 'self' 'sha256-a' 'sha256-b'; style-src 'self' 'unsafe-inline'");
  EXPECT_EQ(policy_with_hashes("script-src-elem 'self'; script-src 'self'", hashes),
            "script-src-elem 'self'; script-src 'self' 'sha256-a' 'sha256-b'");
  EXPECT_EQ(policy_with_hashes("default-src 'self'", hashes), "default-src 'self'");
}

// The program's own table, when it was built with the web build.
TEST(EmbeddedAssets, HoldTheWebBuildWithItsScriptHashes) {
  const Table& t = embedded();
  // An empty embedded table means the web build was not included, so there is nothing to check.
  if (t.assets.empty()) GTEST_SKIP() << "built without the web build";
  std::size_t script_files = 0;
  for (const auto& a : t.assets) {
    SCOPED_TRACE(std::string(a.path));
    EXPECT_EQ(t.find(a.path), &a);
    auto body = t.get(a.path);
    ASSERT_TRUE(body);
    // Each body `get` returns must have exactly the recorded `plain_size`.
    EXPECT_EQ(body->size(), a.plain_size);
    if (a.path.ends_with(".js")) ++script_files;
  }
  EXPECT_EQ(t.scripts.size(), script_files);
  // Strictly ascending means the hashes are sorted and contain no duplicates.
  for (std::size_t i = 1; i < t.scripts.size(); ++i) EXPECT_LT(t.scripts[i - 1], t.scripts[i]);
  for (auto h : t.scripts) {
    // 53 characters: the 8-character prefix, 44 Base64 characters for a 32-byte SHA-256 digest,
    // and the closing quote.
    EXPECT_EQ(h.size(), 53u);
    EXPECT_EQ(h.substr(0, 8), "'sha256-");
  }

  auto r = resolve("/");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, "text/html");
  EXPECT_NE(r.body.find("<vl-root></vl-root>"), std::string::npos);
  // `script_hashes` gives every script file's hash followed by the document's own inline ones.
  auto own = t.script_hashes("/index.html");
  ASSERT_EQ(own.size(), t.scripts.size() + 1) << "the document's one inline script";
  std::string policy = header(r, "Content-Security-Policy");
  std::string expected_scripts = "script-src 'self'";
  for (auto h : own) (expected_scripts += ' ') += h;
  // The trailing ";" proves that no further hash follows the expected list inside the directive.
  EXPECT_NE(policy.find(expected_scripts + ";"), std::string::npos) << policy;
  EXPECT_EQ(policy, policy_with_hashes(VELMORA_CONTENT_SECURITY_POLICY, own));
  // "/" and "/index.html" are the same document, so their headers must match.
  EXPECT_EQ(resolve("/index.html").headers, r.headers);
}

}  // namespace
}  // namespace velmora::framework::assets
