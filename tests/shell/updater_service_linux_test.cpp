// update_check and update_install against a real https feed on 127.0.0.1
// (test authority), with packages signed by a key made here.
#include <gtest/gtest.h>

#include "core/core.h"
#include "harness/capture_log.h"
#include "harness/engine_fixture.h"
#include "harness/http_server.h"
#include "harness/minisign_signer.h"
#include "shell/updater.h"
#include "util/json.h"

namespace velmora::shell::updater {
namespace {

using fakes::TestHttpServer;
namespace fw = framework::updater;

// Runs update checks and installs against a local HTTPS server that serves a JSON feed at
// kFeedPath and a package at /files/velmora, with packages signed by a key generated per fixture.
// UpdateFixture wires the server, an HTTP client that trusts the test CA, a recording installer, a
// checkpointing capture queue and a Core, and builds a Host for Service or build_updater from
// them. Each test mutates the fixture (version, signature, handler, pubkey) before calling host(),
// then inspects installer calls, checkpoints, restarts and the emitted update-progress events.
constexpr const char* kFeedPath = "/api/v1/desktop/update/linux/x86_64/2.0.4";

// Each call makes an independent TLS server with the shared test certificate, so one test can run
// a second origin beside the fixture's.
std::unique_ptr<TestHttpServer> tls_server() {
  return std::make_unique<TestHttpServer>(
      std::make_unique<httplib::SSLServer>(VELMORA_TLS_DATA "/server.pem", VELMORA_TLS_DATA "/server.key"));
}

// Records every package handed to it before deciding, so a refused install still shows up in
// installed.
struct RecordingInstaller : fw::Installer {
  fw::Result<void> install(const std::string& package) override {
    installed.push_back(package);
    if (refuse) return util::Err{fw::Error{fw::ErrorKind::Installer, "refused"}};
    return {};
  }
  std::vector<std::string> installed;
  bool refuse = false;
};

// Counts checkpoint calls even when refusing, which lets tests tell whether the quit preparation
// ran.
struct CheckpointQueue : fakes::FakeCaptureQueue {
  error::BridgeResult<void> checkpoint() override {
    ++checkpoints;
    if (refuse) return error::fail(error::ErrorCode::Internal, "checkpoint failed");
    return {};
  }
  int checkpoints = 0;
  bool refuse = false;
};

struct UpdateFixture {
  fakes::MinisignSigner signer;
  // Members initialise in declaration order: server must precede default_feed and signer must
  // precede pubkey, because both initialisers dereference the earlier member.
  std::unique_ptr<TestHttpServer> server = tls_server();
  std::shared_ptr<diag::HttpClient> http;
  std::shared_ptr<RecordingInstaller> installer = std::make_shared<RecordingInstaller>();
  std::shared_ptr<fakes::FakeAppHandle> app = std::make_shared<fakes::FakeAppHandle>();
  fakes::EngineFixture f;
  std::shared_ptr<CheckpointQueue> queue = std::make_shared<CheckpointQueue>();
  std::shared_ptr<core::Core> core;
  std::string pubkey = signer.pubkey_setting();
  // The placeholders must expand to linux, x86_64 and 2.0.4 from the Environment in host(), since
  // the handler answers only kFeedPath and 404s anything else.
  std::string default_feed = server->url("/api/v1/desktop/update/{{target}}/{{arch}}/{{current_version}}", "https");
  int restarts = 0;

  // What the feed offers.
  std::string package = std::string(300'000, 'p');
  std::string version = "2.1.0";
  std::string signature;
  util::json extra = util::json::object();
  std::optional<std::string> download_url;

  // The constructor signs the package for the initial version and installs the default handler;
  // tests that later change package or version must call sign_as again or the signature no longer
  // matches.
  UpdateFixture() {
    diag::HttpClientOptions options;
    options.user_agent = diag::user_agent("2.0.4");
    options.ca_file = VELMORA_TLS_DATA "/ca.pem";
    http = diag::make_http_client(options).value();
    core::Core::Parts parts;
    parts.engine = f.engine;
    parts.queue = queue;
    parts.permissions = f.permissions;
    parts.uploads = f.uploads;
    parts.events = f.events;
    core = std::make_shared<core::Core>(std::move(parts));
    sign_as(version);
    serve();
  }

  void sign_as(const std::string& comment_version, bool prehashed = true) {
    // The second argument is the signature's trusted comment; install tests show a version in it
    // that differs from the feed's makes install fail, and prehashed=false produces the legacy
    // form that is still accepted.
    signature = util::base64_encode(signer.sign(package, "timestamp:1\tversion:" + comment_version, prehashed));
  }

  util::json feed() const {
    util::json out = {{"version", version},
                      {"notes", "Faster uploads"},
                      {"pub_date", "2026-12-01T10:00:00Z"},
                      {"url", download_url.value_or(server->url("/files/velmora", "https"))},
                      {"signature", signature}};
    // Keys in extra overwrite the defaults above, since update replaces existing entries.
    out.update(extra);
    return out;
  }

  void serve() {
    server->on([this](const httplib::Request& req, httplib::Response& res) {
      if (req.path == kFeedPath) {
        res.set_content(feed().dump(), "application/json");
      } else if (req.path == "/files/velmora") {
        res.set_content(package, "application/octet-stream");
      } else {
        res.status = 404;
      }
    });
  }

  // An empty override selects default_feed, so an empty feed URL cannot be passed through here.
  Host host(std::string feed_override = {}) {
    Host h;
    h.app = app;
    h.is_nsis_build = [] { return false; };
    h.default_feed = feed_override.empty() ? default_feed : feed_override;
    // The builder reads pubkey, http and installer when it is called, not when host() runs, so
    // changes to pubkey made before installing take effect.
    h.builder = [this] {
      fw::Environment env{"linux", "x86_64", "2.0.4", http, installer};
      return fw::Builder(fw::Settings{{}, pubkey, true}, env);
    };
    h.restart = [this] { ++restarts; };
    return h;
  }

  // Keeps only update-progress events, parsed from their JSON payloads, in emission order.
  std::vector<util::json> progress() const {
    std::vector<util::json> out;
    for (const auto& e : app->emitted) {
      if (e.event == "velmora://update-progress") out.push_back(util::json::parse(e.payload));
    }
    return out;
  }
};

error::BridgeError update_failed(std::string_view text) {
  return error::BridgeError::make(error::ErrorCode::UpdateFailed, text);
}

// Semantic-version precedence decides: pre-releases of 2.0.4 rank below it and are not offered,
// 2.0.5-beta.1 ranks above it, and the table expects build metadata (2.0.4+build.7) to be offered.
TEST(UpdateCheck, OffersOnlyANewerVersion) {
  struct Case {
    std::string version;
    bool available;
  } cases[] = {{"2.1.0", true}, {"2.0.5-beta.1", true}, {"2.0.4", false}, {"2.0.4+build.7", true},
               {"2.0.3", false}, {"2.0.4-rc.1", false}, {"1.9.9", false}};
  for (const auto& c : cases) {
    UpdateFixture t;
    // Only version is changed, not the signature; check does not install, so the stale signature
    // is never verified here.
    t.version = c.version;
    Service service(t.host());
    auto answer = service.check(*t.core);
    ASSERT_TRUE(answer.ok()) << c.version << ": " << answer.error();
    EXPECT_EQ((*answer)["available"], c.available) << c.version;
    if (c.available) {
      // Comparing dumps of an ordered_json checks both the exact key set and key order of the
      // answer.
      EXPECT_EQ(answer->dump(), util::ordered_json({{"available", true},
                                                     {"currentVersion", "2.0.4"},
                                                     {"version", c.version},
                                                     {"notes", "Faster uploads"},
                                                     {"publishedAt", "2026-12-01T10:00:00Z"}})
                                    .dump());
    } else {
      EXPECT_EQ((*answer)["version"], nullptr);
      // With nothing newer, install refuses before downloading, which the empty installed list
      // below confirms.
      EXPECT_EQ(service.install(*t.core), update_failed("no update available"));
    }
    EXPECT_TRUE(t.installer->installed.empty());
  }
}

// A 204 counts as no update, while malformed JSON, a missing url, a two-part version or a 5xx all
// map to one invalid-answer error.
TEST(UpdateCheck, NoContentMeansNoUpdateAndBadAnswersAreRefused) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::optional<std::string> text;  // none: no update
  } cases[] = {
      {"no content", 204, "", std::nullopt},
      {"not JSON", 200, "<html>", "the update server gave no valid answer"},
      {"no url", 200, R"({"version":"2.1.0","signature":"x"})", "the update server gave no valid answer"},
      {"version not semantic", 200, R"({"version":"2.1","url":"https://a/b","signature":"x"})",
       "the update server gave no valid answer"},
      {"server error", 500, "", "the update server gave no valid answer"},
  };
  for (const auto& c : cases) {
    UpdateFixture t;
    // answer replaces the handler, so the fixed status and body come back for the feed request.
    t.server->answer(c.status, c.body);
    auto answer = Service(t.host()).check(*t.core);
    if (!c.text) {
      ASSERT_TRUE(answer.ok()) << c.name;
      EXPECT_EQ((*answer)["available"], false);
    } else {
      ASSERT_FALSE(answer.ok()) << c.name;
      EXPECT_EQ(answer.error(), update_failed(*c.text)) << c.name;
    }
  }
  UpdateFixture t;
  // A connection failure yields its own message, distinct from an invalid answer.
  auto unreachable = Service(t.host("https://127.0.0.1:" + std::to_string(fakes::closed_port()) + "/feed")).check(*t.core);
  ASSERT_FALSE(unreachable.ok());
  EXPECT_EQ(unreachable.error(), update_failed("the update server could not be reached"));
}

// The bearer token goes to the feed's origin; strip_token_for_foreign_host removes it when the
// package URL points at another origin.
TEST(UpdateCheck, TokenGoesToTheFeedAndItsOwnOriginOnly) {
  UpdateFixture t;
  auto other = tls_server();
  other->answer(200, t.package, {}, "application/octet-stream");
  core::CoreAuth auth;
  auth.api_base_url = t.server->url("/api/v1/", "https");
  auth.access_token = "secret-token";
  for (bool foreign : {false, true}) {
    t.download_url = foreign ? other->url("/files/velmora", "https") : t.server->url("/files/velmora", "https");
    auto built = build_updater(t.host(), auth, kInstallTimeoutSecs);
    ASSERT_TRUE(built.ok());
    auto release = built->updater.check();
    ASSERT_TRUE(release.ok() && release->has_value());
    auto package = built->updater.download(strip_token_for_foreign_host(built->feed, std::move(**release)), {}, {});
    ASSERT_TRUE(package.ok()) << int(package.error().kind);
  }
  auto feed_requests = t.server->seen();
  // Three requests: feed and same-origin download in the first pass, then only the feed in the
  // second, since that download goes to other.
  ASSERT_EQ(feed_requests.size(), 3u);  // feed, download, feed
  for (const auto& r : feed_requests) EXPECT_EQ(r.header("Authorization"), "Bearer secret-token") << r.path;
  ASSERT_EQ(other->seen().size(), 1u);
  EXPECT_EQ(other->seen()[0].header("Authorization"), std::nullopt);
}

// The checkpoint and installer each run once, then restart is called; because it returns, install
// falls through to the generic failure.
TEST(UpdateInstall, ReportsProgressPreparesInstallsAndRestarts) {
  UpdateFixture t;
  EXPECT_EQ(Service(t.host()).install(*t.core), update_failed("the update failed"));  // the fake restart returns
  EXPECT_EQ(t.restarts, 1);
  ASSERT_EQ(t.installer->installed.size(), 1u);
  EXPECT_EQ(t.installer->installed[0], t.package);
  EXPECT_EQ(t.queue->checkpoints, 1);

  auto events = t.progress();
  ASSERT_GE(events.size(), 4u);
  const std::uint64_t n = t.package.size();
  std::uint64_t last = 0;
  // The last two events are verifying and installing; every earlier one must be downloading with
  // strictly rising counts ending at 300000.
  for (std::size_t i = 0; i + 2 < events.size(); ++i) {
    EXPECT_EQ(events[i]["phase"], "downloading");
    EXPECT_EQ(events[i]["totalBytes"], n);
    EXPECT_GT(events[i]["downloadedBytes"].get<std::uint64_t>(), last);
    last = events[i]["downloadedBytes"];
  }
  EXPECT_EQ(last, n);
  // At most 102 downloading events for 300000 bytes, so progress is throttled rather than sent for
  // every chunk read.
  EXPECT_LE(events.size(), 2u + 102u);
  EXPECT_EQ(events[events.size() - 2].dump(), R"({"downloadedBytes":300000,"phase":"verifying","totalBytes":300000})");
  EXPECT_EQ(events.back().dump(), R"({"downloadedBytes":300000,"phase":"installing","totalBytes":300000})");
}

// A chunked reply announces no length, so totalBytes stays null until installing, which reports
// the final size.
TEST(UpdateInstall, WithoutATotalVerifyingCarriesTheLastReportedCount) {
  for (std::size_t size : {std::size_t(0), std::size_t(2'621'440)}) {
    UpdateFixture t;
    t.package = std::string(size, 'q');
    t.sign_as("2.1.0");
    // This handler replaces the one from serve(), so it must answer the feed itself as well.
    t.server->on([&t](const httplib::Request& req, httplib::Response& res) {
      if (req.path == kFeedPath) return res.set_content(t.feed().dump(), "application/json");
      // Chunked: no length is announced.
      res.set_chunked_content_provider("application/octet-stream", [&t](std::size_t offset, httplib::DataSink& sink) {
        if (offset < t.package.size()) {
          sink.write(t.package.data() + offset, std::min<std::size_t>(65'536, t.package.size() - offset));
        } else {
          sink.done();
        }
        return true;
      });
    });
    Service(t.host()).install(*t.core);
    ASSERT_EQ(t.installer->installed.size(), 1u) << size;
    auto events = t.progress();
    ASSERT_GE(events.size(), 2u);
    const auto& verifying = events[events.size() - 2];
    EXPECT_EQ(verifying["phase"], "verifying");
    EXPECT_TRUE(verifying["totalBytes"].is_null());
    // An empty body yields no downloading events, only verifying with 0 and installing.
    if (size == 0) {
      EXPECT_EQ(events.size(), 2u);
      EXPECT_EQ(verifying["downloadedBytes"], 0u);
    } else {
      // First chunk, then one event per MiB; the last half MiB is never reported.
      ASSERT_EQ(events.size(), 5u);
      for (int i = 0; i < 3; ++i) EXPECT_TRUE(events[i]["totalBytes"].is_null());
      EXPECT_EQ(verifying["downloadedBytes"], events[2]["downloadedBytes"]);
      EXPECT_LT(verifying["downloadedBytes"].get<std::uint64_t>(), size);
    }
    EXPECT_EQ(events.back()["downloadedBytes"], size);
    EXPECT_EQ(events.back()["totalBytes"], size);
  }
}

// A non-prehashed signature is accepted, and a refused checkpoint is logged once as a warning
// without stopping the install.
TEST(UpdateInstall, LegacySignatureAndFailedQuitPreparationStillInstall) {
  UpdateFixture t;
  t.sign_as("2.1.0", false);
  t.queue->refuse = true;
  fakes::CaptureLog log;
  Service(t.host()).install(*t.core);
  EXPECT_EQ(t.installer->installed.size(), 1u);
  auto warned = log.find("prepare_quit before the update did not finish cleanly");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, diag::Level::Warn);
  EXPECT_EQ(warned[0].target, "velmora_desktop_lib::shell::updater");
}

// Each case must fail before the checkpoint, installer and restart run and must never emit the
// installing phase.
TEST(UpdateInstall, RefusesEveryUnsafePackageAndInstallsNothing) {
  struct Case {
    const char* name;
    std::function<void(UpdateFixture&)> arrange;
    const char* text;
  } cases[] = {
      {"tampered package", [](UpdateFixture& t) { t.package[100] = 'X'; }, "the update signature is not valid"},
      {"another key", [](UpdateFixture& t) { t.pubkey = fakes::MinisignSigner().pubkey_setting(); },
       "the update signature is not valid"},
      {"signed for another version", [](UpdateFixture& t) { t.sign_as("2.0.9"); }, "the update failed"},
      {"signature names no version",
       [](UpdateFixture& t) { t.signature = util::base64_encode(t.signer.sign(t.package, "timestamp:1")); },
       "the update failed"},
      {"signature not Base64", [](UpdateFixture& t) { t.signature = "%%%"; }, "the update signature is not valid"},
      {"signature not UTF-8", [](UpdateFixture& t) { t.signature = util::base64_encode("\xff\xfe"); },
       "the update signature is not valid"},
      {"truncated download",
       [](UpdateFixture& t) {
         t.server->on([&t](const httplib::Request& req, httplib::Response& res) {
           if (req.path == kFeedPath) return res.set_content(t.feed().dump(), "application/json");
           res.set_content_provider(t.package.size(), "application/octet-stream",
                                    [&t](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                      // The full length is announced but only 1000 bytes are sent,
                                      // so the client sees a short body.
                                      if (offset > 0) return false;  // the connection ends early
                                      sink.write(t.package.data(), 1000);
                                      return true;
                                    });
         });
       },
       "the update server could not be reached"},
      {"download missing", [](UpdateFixture& t) { t.download_url = t.server->url("/files/gone", "https"); },
       "the update server could not be reached"},
      {"redirect to another origin",
       [](UpdateFixture& t) {
         t.server->on([&t](const httplib::Request& req, httplib::Response& res) {
           if (req.path == kFeedPath) return res.set_content(t.feed().dump(), "application/json");
           res.set_redirect("https://localhost:" + std::to_string(t.server->port()) + "/files/velmora");
         });
       },
       "the update server could not be reached"},
      {"download over http", [](UpdateFixture& t) { t.download_url = t.server->url("/files/velmora", "http"); },
       "the update failed"},
  };
  for (const auto& c : cases) {
    UpdateFixture t;
    c.arrange(t);
    EXPECT_EQ(Service(t.host()).install(*t.core), update_failed(c.text)) << c.name;
    EXPECT_TRUE(t.installer->installed.empty()) << c.name;
    EXPECT_EQ(t.restarts, 0) << c.name;
    EXPECT_EQ(t.queue->checkpoints, 0) << c.name;
    for (const auto& e : t.progress()) EXPECT_NE(e["phase"], "installing") << c.name;
  }
}

// A plain-HTTP feed is rejected before any request is made, so the plain server records nothing.
TEST(UpdateInstall, HttpFeedIsRefused) {
  UpdateFixture t;
  auto plain = std::make_unique<TestHttpServer>();
  plain->answer(200, t.feed().dump());
  Service service(t.host(plain->url("/feed")));
  EXPECT_EQ(service.check(*t.core).error(), update_failed("the update failed"));
  EXPECT_EQ(service.install(*t.core), update_failed("the update failed"));
  EXPECT_TRUE(plain->seen().empty());
  EXPECT_TRUE(t.installer->installed.empty());
}

// The installer runs only after the checkpoint and after installing is reported, and its failure
// skips the restart.
TEST(UpdateInstall, InstallerFailureIsAnsweredAfterThePreparation) {
  UpdateFixture t;
  t.installer->refuse = true;
  EXPECT_EQ(Service(t.host()).install(*t.core), update_failed("the update failed"));
  EXPECT_EQ(t.queue->checkpoints, 1);
  EXPECT_EQ(t.restarts, 0);
  EXPECT_EQ(t.progress().back()["phase"], "installing");
}

}  // namespace
}  // namespace velmora::shell::updater
