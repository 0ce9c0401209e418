/*
 * Reads minisign public keys and signature files, then checks them with libsodium's Ed25519.
 * Parsing only splits lines, decodes base64 and checks sizes and tags. verify checks the data
 * signature first, hashing the data with BLAKE2b for the prehashed "ED" form, and then checks the
 * global signature over the signature bytes plus the trusted comment. signed_version reads one
 * field of that comment, which verify vouches for only when it succeeds.
 */
#include "framework/minisign.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "util/base64.h"
#include "util/unicode.h"

#if VELMORA_HAVE_SODIUM
#include <sodium.h>
#endif

namespace velmora::framework::minisign {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  // A final newline adds no empty last line: "a\r\nb\n" gives two lines, though a blank line in
  // the middle stays as an empty entry.
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Writers that end lines with "\r\n" may leave more than one "\r"; none belongs to the line.
    while (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, std::string_view bytes) {
  // Copies exactly N bytes; the callers' size checks make sure that many exist.
  std::memcpy(out.data(), bytes.data(), N);
}

}  // namespace

util::Result<PublicKey, Failure> parse_public_key(std::string_view text) {
  auto lines = lines_of(text);
  std::string_view key_line;
  // A key file is either the bare base64 line or an untrusted comment line followed by it.
  if (lines.size() == 1) {
    key_line = lines[0];
  } else if (lines.size() == 2 && lines[0].starts_with(kUntrusted)) {
    key_line = lines[1];
  } else {
    return util::Err{Failure::Malformed};
  }
  auto bytes = util::base64_decode(key_line);
  if (!bytes) return util::Err{Failure::Base64};
  // The key decodes to the two bytes "Ed", an 8-byte key id, then the 32-byte public key.
  if (bytes->size() != 2 + 8 + 32 || !bytes->starts_with("Ed")) return util::Err{Failure::Malformed};
  PublicKey key;
  copy_into(key.key_id, std::string_view(*bytes).substr(2, 8));
  copy_into(key.key, std::string_view(*bytes).substr(10, 32));
  return key;
}

util::Result<Signature, Failure> parse_signature(std::string_view text) {
  if (!util::is_valid_utf8(text)) return util::Err{Failure::Utf8};
  auto lines = lines_of(text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return util::Err{Failure::Malformed};
  }
  auto sig = util::base64_decode(lines[1]);
  auto global = util::base64_decode(lines[3]);
  if (!sig || !global) return util::Err{Failure::Base64};
  // Line two decodes to a 2-byte tag, an 8-byte key id and a 64-byte signature; line four is the
  // bare 64-byte global signature.
  if (sig->size() != 2 + 8 + 64 || global->size() != 64) return util::Err{Failure::Malformed};
  Signature s;
  std::string_view algorithm = std::string_view(*sig).substr(0, 2);
  // "ED" signs the data's hash and "Ed" signs the data itself; any other tag is malformed.
  if (algorithm == "ED") {
    s.prehashed = true;
  } else if (algorithm != "Ed") {
    return util::Err{Failure::Malformed};
  }
  copy_into(s.key_id, std::string_view(*sig).substr(2, 8));
  copy_into(s.signature, std::string_view(*sig).substr(10, 64));
  s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  copy_into(s.global_signature, *global);
  return s;
}

util::Result<void, Failure> verify(const PublicKey& key, const Signature& signature, std::string_view data) {
#if VELMORA_HAVE_SODIUM
  if (sodium_init() < 0) return util::Err{Failure::Unavailable};
  // A signature from another key is reported as a mismatch before any cryptography runs.
  if (key.key_id != signature.key_id) return util::Err{Failure::KeyMismatch};
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  unsigned long long length = data.size();
  unsigned char hash[crypto_generichash_BYTES_MAX];
  if (signature.prehashed) {
    // Prehashed signatures cover the unkeyed 64-byte BLAKE2b hash of the data.
    crypto_generichash(hash, sizeof(hash), bytes, length, nullptr, 0);
    bytes = hash;
    length = sizeof(hash);
  }
  if (crypto_sign_verify_detached(signature.signature.data(), bytes, length, key.key.data()) != 0) {
    return util::Err{Failure::BadSignature};
  }
  // The trusted comment is only trusted through this second signature.
  std::string global(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  global += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global.data()), global.size(),
                                  key.key.data()) != 0) {
    return util::Err{Failure::BadTrustedComment};
  }
  return {};
#else
  (void)key, (void)signature, (void)data;
  // Built without libsodium, every verification fails as unavailable.
  return util::Err{Failure::Unavailable};
#endif
}

std::optional<std::string> signed_version(std::string_view trusted_comment) {
  constexpr std::string_view kVersion = "version:";
  // Fields are tab-separated and the first starting with "version:" wins, so "file:app" and
  // "version:2.1" joined by a tab give "2.1"; a comment without one gives none.
  while (true) {
    auto end = trusted_comment.find('\t');
    std::string_view field = trusted_comment.substr(0, end);
    if (field.starts_with(kVersion)) return std::string(field.substr(kVersion.size()));
    if (end == std::string_view::npos) return std::nullopt;
    trusted_comment.remove_prefix(end + 1);
  }
}

}  // namespace velmora::framework::minisign
