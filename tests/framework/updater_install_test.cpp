#include <gtest/gtest.h>

#include "framework/updater.h"
#include "framework/updater_install.h"

namespace velmora::framework::updater {
namespace {

TEST(WindowsCommandLine, QuotesSoTheArgumentComesBackUnchanged) {
  struct Case {
    std::string arg, quoted;
  } cases[] = {
      {"/S", "/S"},
      {"", R"("")"},
      {R"(C:\Users\Ann Lee\AppData\Local\Temp\velmora-setup.exe)",
       R"("C:\Users\Ann Lee\AppData\Local\Temp\velmora-setup.exe")"},
      {R"(C:\dir with space\)", R"("C:\dir with space\\")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(a\"b c)", R"("a\\\"b c")"},
      {"tab\there", "\"tab\there\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_windows_argument(c.arg), c.quoted) << c.arg;
}

TEST(UpdaterFeedEndpoint, PlaceholdersAreFilledAndVersionsCompared) {
  Environment env{"linux", "x86_64", "2.0.4", nullptr, nullptr};
  EXPECT_EQ(fill_endpoint("https://a.example/u/{{target}}/{{arch}}/{{current_version}}?v={{current_version}}", env),
            "https://a.example/u/linux/x86_64/2.0.4?v=2.0.4");
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {{"2.1.0", "2.1.0", true},         {"2.1.0", "2.1.1", false},
               {"2.1.0-beta.1", "2.1.0", false}, {"2.1.0+7", "2.1.0+8", false},
               {"v2.1.0", "v2.1.0", true},       {"v2.1.0", "2.1.0", false}};
  for (const auto& c : cases) EXPECT_EQ(same_version(c.a, c.b), c.same) << c.a << " " << c.b;
}

TEST(UpdaterSettings, CompiledDefaultsAreAnHttpsFeedAndAKeyFile) {
  auto s = compiled_settings();
  ASSERT_EQ(s.endpoints.size(), 1u);
  EXPECT_TRUE(s.endpoints[0].starts_with("https://"));
  EXPECT_TRUE(s.endpoints[0].ends_with("/api/v1/desktop/update/{{target}}/{{arch}}/{{current_version}}"));
  EXPECT_EQ(s.pubkey.size(), 152u);
  EXPECT_TRUE(s.require_signed_version);
}

}  // namespace
}  // namespace velmora::framework::updater
