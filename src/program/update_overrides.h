#pragma once
// What a staging build may take from its environment to update from the
// development service: that service's feed, its signing key and the
// certificate authority of its https listener. Signature and certificate
// checks stay on; the stable and beta channels take none of it.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::program {

inline constexpr const char* kUpdateFeedVariable = "VELMORA_UPDATE_FEED";
inline constexpr const char* kUpdaterPubkeyVariable = "VELMORA_UPDATER_PUBKEY";
inline constexpr const char* kUpdaterCaFileVariable = "VELMORA_UPDATER_CA_FILE";

struct UpdateOverrides {
  std::optional<std::string> feed;     // an https feed URL, placeholders kept
  std::optional<std::string> pubkey;   // Base64 of a minisign public-key file
  std::optional<std::string> ca_file;  // PEM trust anchors for the update requests only
};

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// Each set and usable variable of the staging channel; an unusable one, or
// one set in another channel, is left out with a warning.
UpdateOverrides update_overrides(std::string_view channel, const EnvLookup& lookup);

}  // namespace velmora::program
