#include "app/config.h"

#include "build_config.h"

namespace velmora::app::config {

namespace {

constexpr std::string_view kProductName = "Velmora";

constexpr WindowConfig kWindows[] = {{
    .label = "main",
    .url = "index.html",
    .title = kProductName,
    .width = 460,
    .height = 650,
    .min_width = 460,
    .min_height = 480,
    .center = true,
}};

constexpr std::string_view kPolicyExemptions[] = {"style-src"};

constexpr Config kConfig{
    .identifier = "com.velmora.desktop",
    .product_name = kProductName,
    .version = VELMORA_VERSION,
    .windows = kWindows,
    .content_security_policy = VELMORA_CONTENT_SECURITY_POLICY,
    .policy_exemptions = kPolicyExemptions,
};

}  // namespace

const Config& config() { return kConfig; }

const WindowConfig* window(const Config& c, std::string_view label) {
  for (const auto& w : c.windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

PackageInfo package_info(const Config& c) {
  return {
      .name = std::string(c.product_name),
      // The version is a constant that parses; a build with a bad one fails its tests.
      .version = util::semver::parse(c.version).value_or(util::semver::Version{}),
      .authors = "Velmora",
      .description = "The desktop core of the Velmora time tracker.",
      .package_name = "velmora-desktop",
  };
}

Context generated_context(const framework::assets::Table& assets) {
  return {&config(), package_info(config()), load_default_window_icon(), &assets};
}

}  // namespace velmora::app::config
