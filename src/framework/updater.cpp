/*
 * Checks an update feed for a newer release, downloads its package, verifies the package's
 * minisign signature and hands it to the platform installer. Builder validates endpoints and
 * headers, and build refuses a configuration without endpoints, target, arch or HTTP client. check
 * tries the endpoints in order, download collects the body and then verifies it, and install
 * delegates. Feed and download URLs must be https, and a release counts only when its version is
 * strictly newer than the running one, build metadata included.
 */
#include "framework/updater.h"

#include <limits>

#include "build_config.h"
#include "framework/minisign.h"
#include "util/base64.h"
#include "util/semver.h"
#include "util/url.h"
#include "util/json.h"

namespace velmora::framework::updater {

namespace {

// Wraps a kind and an optional detail in the error side of a Result, so each failure stays one
// return.
util::Err<Error> fail(ErrorKind kind, std::string detail = {}) { return util::Err{Error{kind, std::move(detail)}}; }

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains the pattern is not
  // expanded again.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

bool is_https(std::string_view url) {
  auto parsed = util::parse_url(url);
  // A URL must parse, use the https scheme and carry a host; one that does not parse counts as not
  // https.
  return parsed && parsed->scheme == "https" && parsed->host;
}

std::optional<std::uint64_t> content_length(const diag::HttpResponse& head) {
  auto value = head.header("Content-Length");
  // A missing or empty header gives no length, and progress reports then get nullopt.
  if (!value || value->empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : *value) {
    // Gives up once another digit could pass the 64-bit maximum, and on any non-digit such as a
    // sign or space. For "1234" n goes 1, 12, 123, 1234.
    if (c < '0' || c > '9' || n > (std::numeric_limits<std::uint64_t>::max() - 9) / 10) return std::nullopt;
    n = n * 10 + std::uint64_t(c - '0');
  }
  return n;
}

Result<Release> read_release(const std::string& body) {
  // Parsed without exceptions; invalid JSON comes back as a discarded value.
  auto raw = util::json::parse(body, nullptr, false);
  if (raw.is_discarded()) return fail(ErrorKind::BadJson);
  if (!raw.is_object()) return fail(ErrorKind::NoValidRelease, "the answer is not an object");
  auto text = [&](const char* key) -> const std::string* {
    auto it = raw.find(key);
    // A key that is missing or not a string counts as absent.
    return it != raw.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };
  const std::string* version = text("version");
  const std::string* url = text("url");
  const std::string* signature = text("signature");
  if (!version || !url || !signature) return fail(ErrorKind::NoValidRelease, "version, url or signature missing");
  // The version must parse as semver; notes are optional and skipped unless they are a string.
  if (!util::semver::parse(*version)) return fail(ErrorKind::BadVersion);
  Release release;
  release.version = *version;
  if (const std::string* notes = text("notes")) release.notes = *notes;
  release.download_url = *url;
  release.signature = *signature;
  release.raw = std::move(raw);
  return release;
}

Result<void> check_signature(const Settings& settings, const Release& release, const std::string& package) {
  // The configured key is Base64 of a minisign public-key file; any fault in it is reported as
  // BadSignature.
  auto key_file = util::base64_decode(settings.pubkey);
  if (!key_file) return fail(ErrorKind::BadSignature, "the public key is not Base64");
  auto key = minisign::parse_public_key(*key_file);
  if (!key) return fail(ErrorKind::BadSignature, "the public key does not parse");
  auto sig_file = util::base64_decode(release.signature);
  if (!sig_file) return fail(ErrorKind::SignatureNotBase64);
  auto sig = minisign::parse_signature(*sig_file);
  if (!sig) {
    if (sig.error() == minisign::Failure::Utf8) return fail(ErrorKind::SignatureNotUtf8);
    if (sig.error() == minisign::Failure::Base64) return fail(ErrorKind::SignatureNotBase64);
    return fail(ErrorKind::BadSignature, "the signature does not parse");
  }
  // The signature is verified over the package bytes before the trusted comment's version is
  // relied on.
  if (auto verified = minisign::verify(*key, *sig, package); !verified) {
    return fail(ErrorKind::BadSignature, "the signature does not verify");
  }
  auto signed_for = minisign::signed_version(sig->trusted_comment);
  // A trusted comment without a version passes only when require_signed_version is off. A version
  // that is present must match the feed's, so a valid signature for another release is refused.
  if (!signed_for) {
    if (settings.require_signed_version) return fail(ErrorKind::SignedVersionMissing);
  } else if (!same_version(*signed_for, release.version)) {
    return fail(ErrorKind::SignedVersionDiffers, "signed for " + *signed_for);
  }
  return {};
}

}  // namespace

Settings compiled_settings() {
  // Built-in settings always require a signed version.
  return Settings{{VELMORA_UPDATE_FEED}, VELMORA_UPDATER_PUBKEY, true};
}

std::string fill_endpoint(std::string_view endpoint, const Environment& env) {
  std::string url(endpoint);
  replace_all(url, "{{target}}", env.target);
  replace_all(url, "{{arch}}", env.arch);
  replace_all(url, "{{current_version}}", env.current_version);
  return url;
}

bool same_version(std::string_view a, std::string_view b) {
  auto va = util::semver::parse(a);
  auto vb = util::semver::parse(b);
  // When both parse as semver, build metadata takes part in the comparison; otherwise the texts
  // must match byte for byte.
  if (va && vb) return util::semver::compare_with_build(*va, *vb) == 0;
  return a == b;
}

Builder::Builder(Settings settings, Environment env) {
  updater_.settings_ = std::move(settings);
  updater_.env_ = std::move(env);
  // The endpoints start from the settings and endpoints() may replace them.
  updater_.endpoints_ = updater_.settings_.endpoints;
}

Result<void> Builder::endpoints(std::vector<std::string> urls) {
  for (const auto& url : urls) {
    // Every URL is checked before any is taken, so a bad list leaves the current endpoints as they
    // were.
    if (!util::parse_url(url)) return fail(ErrorKind::BadEndpoint);
  }
  updater_.endpoints_ = std::move(urls);
  return {};
}

Result<void> Builder::header(std::string name, std::string value) {
  // The rejected header's name becomes the error detail.
  if (!diag::valid_header_name(name) || !diag::valid_header_value(value)) return fail(ErrorKind::BadHeader, name);
  updater_.headers_.push_back({std::move(name), std::move(value), true});
  return {};
}

void Builder::timeout(std::chrono::seconds timeout) { updater_.timeout_ = timeout; }

Result<Updater> Builder::build() const {
  if (updater_.endpoints_.empty()) return fail(ErrorKind::NoEndpoints);
  if (updater_.env_.target.empty()) return fail(ErrorKind::UnsupportedOs);
  if (updater_.env_.arch.empty()) return fail(ErrorKind::UnsupportedArch);
  if (!updater_.env_.http) return fail(ErrorKind::Other, "no HTTP client");
  // Returns a copy of the Updater, so the Builder can build again.
  return updater_;
}

Result<std::optional<Release>> Updater::check() {
  auto current = util::semver::parse(env_.current_version);
  if (!current) return fail(ErrorKind::BadVersion, "the running version");
  // Returned only when every endpoint fails by transport or status; with no endpoints it stays
  // NoEndpoints.
  Error last{ErrorKind::NoEndpoints, {}};
  // The first endpoint that answers decides.
  for (const auto& endpoint : endpoints_) {
    std::string url = fill_endpoint(endpoint, env_);
    // Checked after substitution, since placeholders change the URL. A bad or non-https URL ends
    // the check instead of moving to the next endpoint.
    if (!util::parse_url(url)) return fail(ErrorKind::BadEndpoint);
    if (!is_https(url)) return fail(ErrorKind::InsecureTransport, "the feed is not https");
    diag::HttpRequest request;
    request.url = url;
    request.headers = headers_;
    request.headers.push_back({"Accept", "application/json"});
    request.timeout = timeout_;
    auto answer = env_.http->send(request);
    if (!answer) {
      // Transport errors and non-2xx statuses move on to the next endpoint, keeping the latest
      // error.
      last = Error{ErrorKind::Transport, answer.error().detail};
      continue;
    }
    // A 204 answer means there is no update.
    if (answer->status == 204) return std::optional<Release>{};
    if (answer->status < 200 || answer->status > 299) {
      last = Error{ErrorKind::NoValidRelease, "status " + std::to_string(answer->status)};
      continue;
    }
    auto release = read_release(answer->body);
    // A bad body from an endpoint that answered ends the check; the remaining endpoints are not
    // tried.
    if (!release) return util::Err{release.error()};
    // This parse cannot fail, because read_release refused unparsable versions. Running 1.2.0
    // against a release of 1.2.0 compares 0, which means no update.
    if (util::semver::compare_with_build(*util::semver::parse(release->version), *current) <= 0) {
      return std::optional<Release>{};
    }
    // The request headers travel with the release, so download sends the same ones.
    release->headers = headers_;
    return std::optional<Release>{std::move(release).value()};
  }
  return util::Err{last};
}

Result<std::string> Updater::download(const Release& release, const OnChunk& on_chunk, const OnFinish& on_finish) {
  if (!is_https(release.download_url)) return fail(ErrorKind::InsecureTransport, "the download is not https");
  std::string package;
  diag::HttpRequest request;
  request.url = release.download_url;
  request.headers = release.headers;
  request.headers.push_back({"Accept", "application/octet-stream"});
  request.timeout = timeout_;
  // Every piece is kept in memory. on_chunk gets the piece size and the announced total, or
  // nullopt without a usable Content-Length.
  request.on_body = [&](const diag::HttpResponse& head, std::string_view piece) {
    package.append(piece);
    if (on_chunk) on_chunk(piece.size(), content_length(head));
    return true;
  };
  auto answer = env_.http->send(request);
  if (!answer) return fail(ErrorKind::Transport, answer.error().detail);
  if (answer->status < 200 || answer->status > 299) {
    return fail(ErrorKind::DownloadFailed, "status " + std::to_string(answer->status));
  }
  // on_finish runs once the transfer succeeded but before the signature check, so a package that
  // then fails verification has still reported finishing.
  if (on_finish) on_finish();
  // The package is returned only after it verifies.
  if (auto checked = check_signature(settings_, release, package); !checked) return util::Err{checked.error()};
  return package;
}

Result<void> Updater::install(const std::string& package) {
  // Without an installer, install fails rather than doing nothing.
  if (!env_.installer) return fail(ErrorKind::Installer, "no installer on this platform");
  return env_.installer->install(package);
}

}  // namespace velmora::framework::updater
