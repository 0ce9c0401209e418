#include "program/update_overrides.h"

#include <filesystem>

#include "diag/log.h"
#include "framework/minisign.h"
#include "util/base64.h"
#include "util/url.h"

namespace velmora::program {
namespace {

constexpr std::string_view kTarget = "velmora_desktop_lib::program";

bool usable_feed(const std::string& text) {
  auto url = util::parse_url(text);
  return url && url->scheme == "https" && url->host && !url->host->empty();
}

bool usable_pubkey(const std::string& text) {
  auto file = util::base64_decode(text);
  return file && static_cast<bool>(framework::minisign::parse_public_key(*file));
}

bool usable_ca_file(const std::string& text) {
  std::error_code ec;
  return !text.empty() && std::filesystem::is_regular_file(text, ec);
}

}  // namespace

UpdateOverrides update_overrides(std::string_view channel, const EnvLookup& lookup) {
  UpdateOverrides out;
  const struct {
    const char* name;
    std::optional<std::string>* slot;
    bool (*usable)(const std::string&);
  } variables[] = {{kUpdateFeedVariable, &out.feed, usable_feed},
                   {kUpdaterPubkeyVariable, &out.pubkey, usable_pubkey},
                   {kUpdaterCaFileVariable, &out.ca_file, usable_ca_file}};
  for (const auto& v : variables) {
    auto value = lookup(v.name);
    if (!value) continue;
    if (channel != "staging") {
      diag::warn(kTarget, "update setting ignored in this build", {{"variable", v.name}});
    } else if (!v.usable(*value)) {
      diag::warn(kTarget, "update setting not usable; ignored", {{"variable", v.name}});
    } else {
      *v.slot = std::move(*value);
    }
  }
  return out;
}

}  // namespace velmora::program
