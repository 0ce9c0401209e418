#pragma once
// What the program hands the framework, for tests that run the real web UI:
// the embedded table as the asset source and the command layer's grants as
// the permission check.
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "commands/acl.h"
#include "framework/assets.h"
#include "framework/webview.h"
#include "util/json.h"

namespace velmora::framework::testing {

inline AssetResponse table_asset(std::string_view path) {
  auto r = assets::resolve(path);
  return {r.status, std::move(r.content_type), std::move(r.headers), std::move(r.body)};
}

inline std::optional<std::string> granted(std::string_view name, const Caller& caller) {
  if (commands::acl::allowed(name, caller)) return std::nullopt;
  return util::json(commands::acl::refusal_text(name)).dump();
}

// Whether the program embeds the web UI's production build.
inline bool web_build_embedded() { return !assets::embedded().assets.empty(); }

// CI builds the web UI first and says so: there a missing table is a fault.
inline bool web_build_expected() {
  const char* built = std::getenv("VELMORA_WEB_BUILT");
  return built && std::string_view(built) == "1";
}

}  // namespace velmora::framework::testing

// Skips a test that needs the web UI in a build without it, but fails it
// where the web UI was built.
#define VELMORA_REQUIRE_WEB_BUILD()                                                                             \
  do {                                                                                                           \
    if (!::velmora::framework::testing::web_build_embedded()) {                                                  \
      ASSERT_FALSE(::velmora::framework::testing::web_build_expected())                                          \
          << "the web UI was built (VELMORA_WEB_BUILT=1) but this program embeds none";                          \
      GTEST_SKIP() << "this build embeds no web UI (there was no web/dist): run scripts/build-web, then build again"; \
    }                                                                                                            \
  } while (false)
