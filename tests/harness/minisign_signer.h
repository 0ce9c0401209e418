/*
 * Makes a fresh Ed25519 key pair and a random 8-byte key id for each object, then writes the
 * public-key file and signature files in minisign's text layout: a comment line, then Base64
 * lines. sign() signs either the data or its BLAKE2b hash, then signs that signature together with
 * the trusted comment, so the comment cannot be swapped without breaking the second signature.
 */
#pragma once
// Minisign keys made at test time and signature files made with them
// (libsodium).
#include <sodium.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/base64.h"

namespace velmora::fakes {

class MinisignSigner {
 public:
  MinisignSigner() {
    // No libsodium call may run before sodium_init succeeds; without a key there is nothing to
    // test with, so the object never exists half-made.
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(public_key_.data(), secret_key_.data());
    randombytes_buf(key_id_.data(), key_id_.size());
  }
  // Wipes the secret key so it does not linger in freed memory.
  ~MinisignSigner() { sodium_memzero(secret_key_.data(), secret_key_.size()); }

  // The two-line public-key file.
  std::string public_key_file() const {
    // Two algorithm bytes, then the key id, then the raw public key.
    std::string blob = "Ed" + bytes(key_id_) + bytes(public_key_);
    return "untrusted comment: minisign public key of a test\n" + util::base64_encode(blob) + "\n";
  }
  // Base64 of the public-key file, as the updater settings hold it.
  std::string pubkey_setting() const { return util::base64_encode(public_key_file()); }

  // A signature file for `data`: "ED" (hashed) or "Ed" (legacy).
  std::string sign(std::string_view data, std::string_view trusted_comment, bool prehashed = true) const {
    std::string message(data);
    if (prehashed) {
      // crypto_generichash_BYTES_MAX is 64, so a prehashed message is always 64 bytes, whatever
      // the size of the data.
      unsigned char hash[crypto_generichash_BYTES_MAX];
      crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                         nullptr, 0);
      message.assign(reinterpret_cast<const char*>(hash), sizeof hash);
    }
    std::string sig = detached(message);
    // The second signature covers the first signature's bytes followed by the trusted comment.
    std::string global = detached(sig + std::string(trusted_comment));
    return "untrusted comment: signature from a test key\n" +
           util::base64_encode(std::string(prehashed ? "ED" : "Ed") + bytes(key_id_) + sig) +
           "\ntrusted comment: " + std::string(trusted_comment) + "\n" + util::base64_encode(global) + "\n";
  }

 private:
  template <std::size_t N>
  static std::string bytes(const std::array<std::uint8_t, N>& a) {
    return std::string(reinterpret_cast<const char*>(a.data()), N);
  }
  std::string detached(const std::string& message) const {
    // A detached Ed25519 signature is always crypto_sign_BYTES (64) bytes.
    std::array<std::uint8_t, crypto_sign_BYTES> sig{};
    crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         secret_key_.data());
    return bytes(sig);
  }

  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> public_key_{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret_key_{};
  // The same id goes into the public-key file and into every signature this object makes.
  std::array<std::uint8_t, 8> key_id_{};
};

}  // namespace velmora::fakes
