/*
 * Checks update_overrides, which reads a feed address, an updater public key and a certificate
 * authority file through a name lookup callback and keeps them only for the staging channel. Each
 * of the three is judged on its own: an unusable value drops just that setting while the others
 * stay, as the last case shows. Stable and beta take none even when all three are valid.
 */
#include <gtest/gtest.h>

#include <map>

#include "harness/minisign_signer.h"
#include "program/update_overrides.h"
#include "util/base64.h"

namespace velmora::program {
namespace {

// An https feed on this machine with its placeholders left in; the expected result holds the same
// text, so update_overrides returns it unexpanded.
constexpr const char* kFeed = "https://127.0.0.1:4311/api/v1/desktop/update/{{target}}/{{arch}}/{{current_version}}";

TEST(UpdateOverrides, OnlyAStagingBuildTakesTheDevelopmentServicesFeedKeyAndAuthority) {
  // A key in the form the fake signer gives, so it passes the key check, while Base64 of other
  // bytes does not.
  const std::string key = fakes::MinisignSigner().pubkey_setting();
  const std::string ca = VELMORA_TLS_DATA "/ca.pem";
  struct Case {
    const char* name;
    std::string_view channel;
    std::map<std::string, std::string> env;
    UpdateOverrides want;
  } cases[] = {
      {"staging takes all three", "staging",
       {{"VELMORA_UPDATE_FEED", kFeed}, {"VELMORA_UPDATER_PUBKEY", key}, {"VELMORA_UPDATER_CA_FILE", ca}},
       {kFeed, key, ca}},
      {"stable takes none", "stable",
       {{"VELMORA_UPDATE_FEED", kFeed}, {"VELMORA_UPDATER_PUBKEY", key}, {"VELMORA_UPDATER_CA_FILE", ca}},
       {}},
      {"beta, which reaches users, takes none", "beta",
       {{"VELMORA_UPDATE_FEED", kFeed}, {"VELMORA_UPDATER_PUBKEY", key}, {"VELMORA_UPDATER_CA_FILE", ca}},
       {}},
      {"nothing set", "staging", {}, {}},
      {"a plain http feed", "staging", {{"VELMORA_UPDATE_FEED", "http://127.0.0.1:4310/api/v1/desktop/update/x"}}, {}},
      {"a feed that is no URL", "staging", {{"VELMORA_UPDATE_FEED", "127.0.0.1:4311"}}, {}},
      {"a key that is no Base64", "staging", {{"VELMORA_UPDATER_PUBKEY", "not base64!"}}, {}},
      {"Base64 of something else", "staging", {{"VELMORA_UPDATER_PUBKEY", util::base64_encode("a key")}}, {}},
      {"a missing authority file", "staging", {{"VELMORA_UPDATER_CA_FILE", ca + ".missing"}}, {}},
      {"an empty authority path", "staging", {{"VELMORA_UPDATER_CA_FILE", ""}}, {}},
      {"one bad, the others kept", "staging",
       {{"VELMORA_UPDATE_FEED", kFeed}, {"VELMORA_UPDATER_PUBKEY", "bad"}, {"VELMORA_UPDATER_CA_FILE", ca}},
       {kFeed, std::nullopt, ca}},
  };
  for (const auto& c : cases) {
    // Answers from the case's map and gives nullopt for any other name, so an empty value counts
    // as set rather than missing.
    auto got = update_overrides(c.channel, [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      return it == c.env.end() ? std::nullopt : std::optional(it->second);
    });
    EXPECT_EQ(got.feed, c.want.feed) << c.name;
    EXPECT_EQ(got.pubkey, c.want.pubkey) << c.name;
    EXPECT_EQ(got.ca_file, c.want.ca_file) << c.name;
  }
}

}  // namespace
}  // namespace velmora::program
