#pragma once
// Minisign public keys and signatures, checked with libsodium (Ed25519;
// "ED" signatures sign the BLAKE2b-512 hash of the data).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace velmora::framework::minisign {

enum class Failure : std::uint8_t {
  Base64,         // a key or signature line that is not Base64
  Utf8,           // a signature text that is not UTF-8
  Malformed,      // wrong lines, lengths or algorithm
  KeyMismatch,    // signed with another key id
  BadSignature,   // the data's signature does not verify
  BadTrustedComment,  // the global signature over signature and comment does not verify
  Unavailable,    // no signature library in this build
};

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED"
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// A public-key file (comment line, key line) or its key line alone.
util::Result<PublicKey, Failure> parse_public_key(std::string_view text);
// A signature file: untrusted comment, signature, trusted comment, global signature.
util::Result<Signature, Failure> parse_signature(std::string_view text);
// Key id, the data's signature, then the global signature.
util::Result<void, Failure> verify(const PublicKey& key, const Signature& signature, std::string_view data);

// The version named in a trusted comment made of tab-separated fields, one
// of them "version:<text>"; none when no field names one.
std::optional<std::string> signed_version(std::string_view trusted_comment);

}  // namespace velmora::framework::minisign
