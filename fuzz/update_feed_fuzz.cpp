// For every feed answer (the body of a 200), the updater's check answers a
// release, none, or an error, never a crash. An answer that is not JSON is a
// BadJson error; a release is newer than the running version and is the
// feed's own version, url, signature and notes, its raw JSON writing out
// and reading back the same; none means the feed's version is not newer.
// Downloading a release answers the package only when its signature by the
// trusted key verifies and names the release's version; else an error of
// the signature's kinds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "framework/minisign.h"
#include "framework/updater.h"
#include "test_key.h"
#include "util/base64.h"
#include "util/semver.h"
#include "util/json.h"

using namespace velmora;
using namespace velmora::framework::updater;

namespace {

// The package the fuzz seeds' signatures sign.
constexpr std::string_view kPackage = "velmora fuzz package\n";
constexpr std::string_view kCurrent = "2.0.4";

class FeedServer : public diag::HttpClient {
 public:
  std::string feed;
  diag::HttpResult send(const diag::HttpRequest& request) override {
    diag::HttpResponse response{200, {{"Content-Length", std::to_string(kPackage.size())}}, {}};
    if (!request.on_body) {
      response.body = feed;
      return response;
    }
    if (!request.on_body(response, kPackage)) return util::Err{diag::TransportError{}};
    return response;
  }
};

bool is_kind(const Error& e, std::initializer_list<ErrorKind> kinds) {
  for (auto k : kinds) {
    if (e.kind == k) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzz::TestKey test_key;
  static const auto server = std::make_shared<FeedServer>();
  static Updater updater = [] {
    Settings settings{{"https://updates.example/{{target}}/{{arch}}/{{current_version}}"},
                      util::base64_encode(test_key.public_key_file()), true};
    return *Builder(settings, Environment{"linux", "x86_64", std::string(kCurrent), server, nullptr}).build();
  }();
  server->feed.assign(reinterpret_cast<const char*>(data), size);

  auto checked = updater.check();
  const bool is_json = !util::json::parse(server->feed, nullptr, false).is_discarded();
  if (!checked) {
    FUZZ_CHECK(is_kind(checked.error(), {ErrorKind::BadJson, ErrorKind::NoValidRelease, ErrorKind::BadVersion}));
    FUZZ_CHECK((checked.error().kind == ErrorKind::BadJson) == !is_json);
    return 0;
  }
  FUZZ_CHECK(is_json);
  const auto feed = util::json::parse(server->feed);
  const auto current = *util::semver::parse(kCurrent);
  if (!*checked) {
    auto version = feed.at("version").get<std::string>();
    FUZZ_CHECK(util::semver::compare_with_build(*util::semver::parse(version), current) <= 0);
    return 0;
  }
  const Release& release = **checked;
  const auto version = util::semver::parse(release.version);
  FUZZ_CHECK(version && util::semver::compare_with_build(*version, current) > 0);
  FUZZ_CHECK(release.raw == feed && util::json::parse(release.raw.dump()) == feed);
  FUZZ_CHECK(feed.at("version") == release.version && feed.at("url") == release.download_url &&
             feed.at("signature") == release.signature);
  const auto notes = feed.find("notes");
  FUZZ_CHECK(release.notes.has_value() == (notes != feed.end() && notes->is_string()));
  if (release.notes) FUZZ_CHECK(*notes == *release.notes);

  auto package = updater.download(release, nullptr, nullptr);
  if (!package) {
    FUZZ_CHECK(is_kind(package.error(), {ErrorKind::InsecureTransport, ErrorKind::BadSignature,
                                         ErrorKind::SignatureNotBase64, ErrorKind::SignatureNotUtf8,
                                         ErrorKind::SignedVersionMissing, ErrorKind::SignedVersionDiffers}));
    return 0;
  }
  FUZZ_CHECK(*package == kPackage);
  auto file = util::base64_decode(release.signature);
  FUZZ_CHECK(file.has_value());
  auto sig = framework::minisign::parse_signature(*file);
  auto key = framework::minisign::parse_public_key(test_key.public_key_file());
  FUZZ_CHECK(sig && key && framework::minisign::verify(*key, *sig, kPackage));
  auto signed_for = framework::minisign::signed_version(sig->trusted_comment);
  FUZZ_CHECK(signed_for && same_version(*signed_for, release.version));
  return 0;
}
