#include "shell/updater.h"

#include "core/core.h"
#include "core/events.h"
#include "diag/log.h"
#include "shell/events.h"
#include "state/app_info.h"
#include "util/json.h"
#include "util/saturating.h"
#include "util/text.h"

namespace velmora::shell::updater {

namespace {

constexpr std::string_view kTarget = "velmora_desktop_lib::shell::updater";
using framework::updater::ErrorKind;

error::BridgeError failed(std::string_view text) { return error::BridgeError::make(error::ErrorCode::UpdateFailed, text); }

std::string version_of(core::Core& core) { return core.app ? core.app->version : std::string(VELMORA_VERSION); }

}  // namespace

FeedChoice choose_feed(const std::optional<core::CoreAuth>& auth, std::string_view default_feed, bool nsis) {
  FeedChoice choice{std::string(default_feed), false};
  if (auth) {
    std::string_view base = auth->api_base_url;
    while (base.ends_with('/')) base.remove_suffix(1);
    constexpr std::string_view kHttps = "https://";
    if (base.starts_with(kHttps) && base.size() > kHttps.size()) {
      choice = FeedChoice{std::string(base) + std::string(kFeedPath), true};
    }
  }
  if (nsis) choice.url += "?installer=nsis";
  return choice;
}

error::BridgeResult<Built> build_updater(const Host& host, const std::optional<core::CoreAuth>& auth,
                                         std::uint32_t timeout_secs) {
  bool nsis = host.is_nsis_build && host.is_nsis_build();
  FeedChoice choice = choose_feed(auth, host.default_feed, nsis);
  auto feed = util::parse_url(choice.url);
  if (!feed) return util::Err{failed("the update feed is not configured")};
  framework::updater::Builder builder = host.builder();
  if (auto set = builder.endpoints({choice.url}); !set) return util::Err{error_message(set.error())};
  if (choice.send_token) {
    if (!builder.header("Authorization", "Bearer " + auth->access_token)) {
      return util::Err{failed("the access token can't be sent")};
    }
  }
  builder.timeout(std::chrono::seconds(timeout_secs));
  auto built = builder.build();
  if (!built) return util::Err{error_message(built.error())};
  return Built{std::move(built).value(), std::move(*feed)};
}

error::BridgeError error_message(const framework::updater::Error& error) {
  switch (error.kind) {
    case ErrorKind::NoEndpoints:
    case ErrorKind::BadEndpoint:
      return failed("the update feed is not configured");
    case ErrorKind::FileSystem:
      return failed("the update could not be written to disk");
    case ErrorKind::BadVersion:
    case ErrorKind::BadJson:
    case ErrorKind::NoValidRelease:
      return failed("the update server gave no valid answer");
    case ErrorKind::UnsupportedArch:
    case ErrorKind::UnsupportedOs:
    case ErrorKind::NoPlatformEntry:
    case ErrorKind::NoFallbackEntry:
      return failed("no update for this platform");
    case ErrorKind::Transport:
    case ErrorKind::DownloadFailed:
      return failed("the update server could not be reached");
    case ErrorKind::BadSignature:
    case ErrorKind::SignatureNotBase64:
    case ErrorKind::SignatureNotUtf8:
      return failed("the update signature is not valid");
    case ErrorKind::NoUnpackFolder:
    case ErrorKind::InsecureTransport:
    case ErrorKind::SignedVersionDiffers:
    case ErrorKind::SignedVersionMissing:
    case ErrorKind::BadHeader:
    case ErrorKind::Installer:
    case ErrorKind::Other:
      break;
  }
  return failed("the update failed");
}

bool same_origin(const util::Url& a, const util::Url& b) {
  // Only URLs with a host have a tuple origin; the others are opaque, and
  // two parsed copies are never the same opaque origin.
  if (!a.host || !b.host) return false;
  return a.scheme == b.scheme && *a.host == *b.host && a.port == b.port;
}

framework::updater::Release strip_token_for_foreign_host(const util::Url& feed, framework::updater::Release release) {
  auto download = util::parse_url(release.download_url);
  if (download && same_origin(feed, *download)) return release;
  auto& headers = release.headers;
  auto before = headers.size();
  std::erase_if(headers,
                [](const diag::HttpHeader& h) { return util::equals_ascii_nocase(h.name, "Authorization"); });
  if (headers.size() != before) diag::debug(kTarget, "the access token is not sent to the update download host");
  return release;
}

std::uint64_t progress_step(std::optional<std::uint64_t> total) {
  if (!total) return 1'048'576;
  return std::max<std::uint64_t>(*total / 100, 65'536);
}

bool count_chunk(DownloadProgress& progress, std::uint64_t length, std::optional<std::uint64_t> total) {
  progress.downloaded = util::saturating_add(progress.downloaded, length);
  bool due = !progress.reported || progress.downloaded - progress.last_reported >= progress_step(total) ||
             (total && progress.downloaded == *total);
  if (due) {
    progress.reported = true;
    progress.last_reported = progress.downloaded;
  }
  return due;
}

util::ordered_json check_result(std::string_view current_version,
                                const std::optional<framework::updater::Release>& release) {
  util::ordered_json out;
  out["available"] = release.has_value();
  out["currentVersion"] = current_version;
  out["version"] = release ? util::ordered_json(release->version) : util::ordered_json(nullptr);
  out["notes"] = release ? util::optional_json(release->notes) : util::ordered_json(nullptr);
  util::ordered_json published = nullptr;
  if (release && release->raw.is_object()) {
    auto it = release->raw.find("pub_date");
    if (it != release->raw.end() && it->is_string()) published = it->get<std::string>();
  }
  out["publishedAt"] = std::move(published);
  return out;
}

Service::Service(Host host, util::BlockingPool& pool) : host_(std::move(host)), pool_(pool) {}

error::BridgeResult<util::ordered_json> Service::check(core::Core& core) {
  auto built = build_updater(host_, core.current_auth(), kCheckTimeoutSecs);
  if (!built) return util::Err{built.error()};
  auto release = built->updater.check();
  if (!release) return util::Err{error_message(release.error())};
  if (*release) *release = strip_token_for_foreign_host(built->feed, std::move(**release));
  return check_result(version_of(core), *release);
}

error::BridgeError Service::install(core::Core& core) {
  auto built = build_updater(host_, core.current_auth(), kInstallTimeoutSecs);
  if (!built) return built.error();
  auto checked = built->updater.check();
  if (!checked) return error_message(checked.error());
  if (!*checked) return failed("no update available");
  auto release = strip_token_for_foreign_host(built->feed, std::move(**checked));

  AppEventSink events(host_.app);
  DownloadProgress progress;
  std::uint64_t reported_bytes = 0;
  std::optional<std::uint64_t> announced_total;
  auto on_chunk = [&](std::size_t length, std::optional<std::uint64_t> total) {
    announced_total = total;
    if (count_chunk(progress, length, total)) {
      reported_bytes = progress.downloaded;
      events.emit(core::UpdateProgress{progress.downloaded, total, core::UpdatePhase::Downloading});
    }
  };
  // The count of the last "downloading" event, not a recount.
  auto on_finish = [&] { events.emit(core::UpdateProgress{reported_bytes, announced_total, core::UpdatePhase::Verifying}); };
  auto package = built->updater.download(release, on_chunk, on_finish);
  if (!package) {
    diag::warn(kTarget, "the update download failed", {{"error", package.error().detail}});
    return error_message(package.error());
  }

  auto prepared = pool_.spawn([&core] { return core.prepare_quit(); }).join();
  if (!prepared || !prepared.value()) {
    diag::warn(kTarget, "prepare_quit before the update did not finish cleanly");
  }

  std::uint64_t n = package->size();
  events.emit(core::UpdateProgress{n, n, core::UpdatePhase::Installing});
  auto installed = pool_.spawn([&] { return built->updater.install(*package); }).join();
  if (!installed) return failed("the update failed");
  if (!installed.value()) {
    diag::warn(kTarget, "the update could not be installed", {{"error", installed.value().error().detail}});
    return error_message(installed.value().error());
  }
  if (host_.restart) host_.restart();
  // Only a restart that did not happen comes back here.
  return failed("the update failed");
}

}  // namespace velmora::shell::updater
