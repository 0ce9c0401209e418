#pragma once
// The framework's updater: asks a signed feed for a newer release, downloads
// it, checks its minisign signature and hands it to the platform's installer.
//
// Feed: GET on the endpoint with "{{target}}", "{{arch}}" and
// "{{current_version}}" replaced. 204 means no release; a 2xx answer is a
// JSON object {"version", "notes"?, "pub_date"?, "url", "signature"}, the
// signature being the Base64 text of the package's minisign signature file.
// The signature's trusted comment holds tab-separated fields; one of them
// "version:<v>" names the version the package was signed for.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "diag/http.h"
#include "util/json.h"
#include "util/result.h"

namespace velmora::framework::updater {

enum class ErrorKind : std::uint8_t {
  NoEndpoints,
  FileSystem,
  BadVersion,      // a version text that is not a semantic version
  BadJson,         // an answer that is not JSON
  NoValidRelease,  // an answer without a usable release
  UnsupportedArch,
  UnsupportedOs,
  NoUnpackFolder,
  BadEndpoint,       // an endpoint URL that does not parse
  Transport,         // connection, time-out, TLS
  NoPlatformEntry,   // the answer has no entry for this platform
  NoFallbackEntry,   // none of the fallback platform entries is there
  DownloadFailed,    // e.g. a status outside 200 to 299
  BadSignature,      // the signature does not verify
  SignatureNotBase64,
  SignatureNotUtf8,
  InsecureTransport,     // a feed or download that is not https
  SignedVersionDiffers,  // signed for another version than the feed announced
  SignedVersionMissing,  // the signature names no version
  BadHeader,
  Installer,
  Other,
};

struct Error {
  ErrorKind kind = ErrorKind::Other;
  std::string detail;  // for logs only; never holds a header value
};

template <class T>
using Result = util::Result<T, Error>;

// The "updater" section of the compiled configuration.
struct Settings {
  std::vector<std::string> endpoints;
  std::string pubkey;  // Base64 of a minisign public-key file
  bool require_signed_version = true;
};

// The compiled settings of this build.
Settings compiled_settings();

class Installer {
 public:
  virtual ~Installer() = default;
  // Starts the installation of a verified package; blocks until it has.
  virtual Result<void> install(const std::string& package) = 0;
};

// What the updater needs of the running program.
struct Environment {
  std::string target;  // "linux", "windows"
  std::string arch;    // "x86_64", "aarch64", ...
  std::string current_version;
  std::shared_ptr<diag::HttpClient> http;
  std::shared_ptr<Installer> installer;
};

struct Release {
  std::string version;
  std::optional<std::string> notes;
  util::json raw;  // the feed's whole answer
  std::string download_url;
  std::vector<diag::HttpHeader> headers;  // sent with the download; the caller may change them
  std::string signature;                  // Base64 of the signature file
};

class Updater {
 public:
  using OnChunk = std::function<void(std::size_t length, std::optional<std::uint64_t> total)>;
  using OnFinish = std::function<void()>;

  // A release newer than the running version, or none.
  Result<std::optional<Release>> check();
  // The package, once its signature and signed version were checked;
  // on_finish runs after the last piece, before the checks.
  Result<std::string> download(const Release& release, const OnChunk& on_chunk, const OnFinish& on_finish);
  Result<void> install(const std::string& package);

 private:
  friend class Builder;
  Updater() = default;
  Settings settings_;
  Environment env_;
  std::vector<std::string> endpoints_;
  std::vector<diag::HttpHeader> headers_;
  std::chrono::seconds timeout_{30};
};

class Builder {
 public:
  Builder(Settings settings, Environment env);
  // Each URL must parse (placeholders included).
  Result<void> endpoints(std::vector<std::string> urls);
  Result<void> header(std::string name, std::string value);
  void timeout(std::chrono::seconds timeout);
  Result<Updater> build() const;

 private:
  Updater updater_;
};

// "{{target}}", "{{arch}}" and "{{current_version}}" replaced.
std::string fill_endpoint(std::string_view endpoint, const Environment& env);

// The signed-version rule: equal as semantic versions (pre-release and build
// included) when both parse, else as texts.
bool same_version(std::string_view a, std::string_view b);

}  // namespace velmora::framework::updater
