#pragma once
// update_check and update_install: which feed to ask, whether the access
// token goes with the requests, the download's progress events, the install
// order and the error texts.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/auth.h"
#include "error/error.h"
#include "framework/app.h"
#include "framework/updater.h"
#include "shell/update_service.h"
#include "util/blocking_pool.h"
#include "util/json_fwd.h"
#include "util/url.h"

namespace velmora::shell::updater {

inline constexpr std::uint32_t kCheckTimeoutSecs = 30;
inline constexpr std::uint32_t kInstallTimeoutSecs = 1800;
inline constexpr std::string_view kFeedPath = "/desktop/update/{{target}}/{{arch}}/{{current_version}}";

// What the updater needs of the desktop framework.
struct Host {
  std::shared_ptr<framework::AppHandle> app;
  // Whether the running program was installed by the NSIS installer build.
  std::function<bool()> is_nsis_build;
  // A builder from the registered updater component.
  std::function<framework::updater::Builder()> builder;
  // The default feed of the updater settings.
  std::string default_feed;
  // Runs the program again; does not return when it worked.
  std::function<void()> restart;
};

// The feed and whether the access token is sent to it.
struct FeedChoice {
  std::string url;
  bool send_token = false;
};
FeedChoice choose_feed(const std::optional<core::CoreAuth>& auth, std::string_view default_feed, bool nsis);

struct Built {
  framework::updater::Updater updater;
  util::Url feed;
};
error::BridgeResult<Built> build_updater(const Host& host, const std::optional<core::CoreAuth>& auth,
                                         std::uint32_t timeout_secs);

// UPDATE_FAILED with the text for the error's kind.
error::BridgeError error_message(const framework::updater::Error& error);

// Same scheme, host and port.
bool same_origin(const util::Url& a, const util::Url& b);
// The release without "Authorization" when it downloads from another origin.
framework::updater::Release strip_token_for_foreign_host(const util::Url& feed, framework::updater::Release release);

// The throttle state of one download.
struct DownloadProgress {
  bool reported = false;
  std::uint64_t last_reported = 0;
  std::uint64_t downloaded = 0;
};
// 1 MiB without a total, else a hundredth of it but at least 64 KiB.
std::uint64_t progress_step(std::optional<std::uint64_t> total);
// Counts a chunk; true when a "downloading" event is due (the state then
// records it as sent).
bool count_chunk(DownloadProgress& progress, std::uint64_t length, std::optional<std::uint64_t> total);

// The UpdateCheckResult.
util::ordered_json check_result(std::string_view current_version,
                                const std::optional<framework::updater::Release>& release);

class Service final : public UpdateService {
 public:
  explicit Service(Host host, util::BlockingPool& pool = util::blocking_pool());
  error::BridgeResult<util::ordered_json> check(core::Core& core) override;
  error::BridgeError install(core::Core& core) override;

 private:
  Host host_;
  util::BlockingPool& pool_;
};

}  // namespace velmora::shell::updater
