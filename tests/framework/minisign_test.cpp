/*
 * Tests the minisign reader: `parse_public_key`, `parse_signature`, `verify` and `signed_version`,
 * fed with files made by `MinisignSigner`. Each failure must come back as its own `Failure` value.
 * The checks cover the prehashed and legacy forms, line ends with CRs, forged and altered inputs,
 * malformed files, and reading the version from a trusted comment.
 */
#include <gtest/gtest.h>

#include "harness/minisign_signer.h"
#include "framework/minisign.h"

namespace velmora::framework::minisign {
namespace {

using fakes::MinisignSigner;

// Runs the full pipeline and returns the first failure, so a key error hides any signature error.
util::Result<void, Failure> check(const std::string& key_file, const std::string& sig_file, std::string_view data) {
  auto key = parse_public_key(key_file);
  if (!key) return util::Err{key.error()};
  auto sig = parse_signature(sig_file);
  if (!sig) return util::Err{sig.error()};
  return verify(*key, *sig, data);
}

TEST(Minisign, HashedAndLegacySignaturesVerify) {
  MinisignSigner signer;
  for (bool prehashed : {true, false}) {
    auto sig = signer.sign("package bytes", "timestamp:1\tversion:2.1.0", prehashed);
    auto parsed = parse_signature(sig);
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed->prehashed, prehashed);
    EXPECT_EQ(parsed->trusted_comment, "timestamp:1\tversion:2.1.0");
    EXPECT_TRUE(check(signer.public_key_file(), sig, "package bytes").ok()) << prehashed;
  }
}

// A comment that kept a "\r" would not be the one that was signed, and would
// change when the file is written again.
TEST(Minisign, CarriageReturnsBeforeALineEndAreNotPartOfTheLine) {
  MinisignSigner signer;
  std::string sig = signer.sign("x", "version:1.0.0");
  std::string crlf;
  // Each newline becomes "\r\r\n", so more than one CR before a line end must be stripped.
  for (char c : sig) crlf += c == '\n' ? std::string("\r\r\n") : std::string(1, c);
  auto parsed = parse_signature(crlf);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->trusted_comment, "version:1.0.0");
  EXPECT_TRUE(check(signer.public_key_file(), crlf, "x").ok());
}

TEST(Minisign, KeyLineAloneIsAKey) {
  MinisignSigner signer;
  std::string file = signer.public_key_file();
  // Drops the untrusted-comment line, leaving only the Base64 key line.
  std::string line = file.substr(file.find('\n') + 1);
  EXPECT_TRUE(check(line, signer.sign("x", "version:1.0.0"), "x").ok());
}

TEST(Minisign, RefusesWhatWasNotSignedByTheKey) {
  MinisignSigner signer, other;
  std::string good = signer.sign("package", "version:2.1.0");
  // Same key id, other key: the signature itself must fail.
  std::string forged_key = other.public_key_file();
  {
    // The 56 Base64 characters decode to 42 bytes: a 2-byte algorithm, an 8-byte key id and a
    // 32-byte key. Bytes 2 to 9 of the other key are overwritten with the signer's id.
    auto real = *util::base64_decode(signer.public_key_file().substr(signer.public_key_file().find('\n') + 1, 56));
    auto fake = *util::base64_decode(forged_key.substr(forged_key.find('\n') + 1, 56));
    fake.replace(2, 8, real.substr(2, 8));
    forged_key = "untrusted comment: x\n" + util::base64_encode(fake) + "\n";
  }
  std::string other_comment = good;
  // 13 is the length of "version:2.1.0". The data still matches, so only the global signature over
  // the comment fails.
  other_comment.replace(other_comment.find("version:2.1.0"), 13, "version:9.9.9");
  struct Case {
    const char* name;
    std::string key, sig, data;
    Failure expected;
  } cases[] = {
      {"tampered data", signer.public_key_file(), good, "packagE", Failure::BadSignature},
      {"other key id", other.public_key_file(), good, "package", Failure::KeyMismatch},
      {"other key, same id", forged_key, good, "package", Failure::BadSignature},
      {"trusted comment changed", signer.public_key_file(), other_comment, "package", Failure::BadTrustedComment},
  };
  for (const auto& c : cases) {
    auto result = check(c.key, c.sig, c.data);
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error(), c.expected) << c.name;
  }
}

TEST(Minisign, RefusesMalformedFiles) {
  MinisignSigner signer;
  std::string good = signer.sign("x", "version:1.0.0");
  auto line = [&](int n) {
    std::size_t at = 0;
    for (int i = 0; i < n; ++i) at = good.find('\n', at) + 1;
    return good.substr(at, good.find('\n', at) - at);
  };
  struct Case {
    const char* name;
    std::string sig;
    Failure expected;
  } cases[] = {
      {"three lines", good.substr(0, good.rfind('\n', good.size() - 2) + 1), Failure::Malformed},
      {"no trusted comment prefix", "untrusted comment: a\n" + line(1) + "\ncomment: x\n" + line(3) + "\n",
       Failure::Malformed},
      {"not Base64", "untrusted comment: a\n!!!!\ntrusted comment: x\n" + line(3) + "\n", Failure::Base64},
      {"short signature", "untrusted comment: a\n" + util::base64_encode("EDshort") + "\ntrusted comment: x\n" +
                              line(3) + "\n", Failure::Malformed},
      {"unknown algorithm", "untrusted comment: a\n" + util::base64_encode("Xx" + std::string(72, 'a')) +
                                "\ntrusted comment: x\n" + line(3) + "\n", Failure::Malformed},
      {"not UTF-8", "untrusted comment: \xff\n" + line(1) + "\ntrusted comment: x\n" + line(3) + "\n",
       Failure::Utf8},
  };
  for (const auto& c : cases) {
    auto parsed = parse_signature(c.sig);
    ASSERT_FALSE(parsed.ok()) << c.name;
    EXPECT_EQ(parsed.error(), c.expected) << c.name;
  }
  // A key line that decodes far too short, then a file whose first line lacks the
  // untrusted-comment prefix.
  EXPECT_FALSE(parse_public_key("untrusted comment: a\nRWQ=\n").ok());
  EXPECT_FALSE(parse_public_key("a\nb\nc\n").ok());
}

TEST(Minisign, SignedVersionIsTheVersionField) {
  struct Case {
    std::string comment;
    std::optional<std::string> version;
  } cases[] = {
      {"timestamp:1700000000\tfile:velmora\tversion:2.1.0", "2.1.0"},
      {"version:2.1.0-beta.1+7", "2.1.0-beta.1+7"},
      {"timestamp:1700000000\tfile:velmora", std::nullopt},
      {"timestamp:1 version:2.1.0", std::nullopt},  // fields are split by tabs only
      {"", std::nullopt},
  };
  // The version is the value of the tab-separated field that begins "version:", and no such field
  // means no version.
  for (const auto& c : cases) EXPECT_EQ(signed_version(c.comment), c.version) << c.comment;
}

}  // namespace
}  // namespace velmora::framework::minisign
