#pragma once
// A minisign key made from a fixed seed, so that committed seeds can carry
// signatures that verify; nothing outside the fuzz targets trusts it.
#include <sodium.h>

#include <array>
#include <cstdlib>
#include <string>
#include <string_view>

#include "util/base64.h"

namespace velmora::fuzz {

class TestKey {
 public:
  TestKey() {
    if (sodium_init() < 0) std::abort();
    std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
    seed.fill(0x5a);
    crypto_sign_seed_keypair(public_key_.data(), secret_key_.data(), seed.data());
  }

  static constexpr std::string_view kKeyId = "fuzz-key";  // 8 bytes

  std::string public_key_file() const {
    return "untrusted comment: fuzz key\n" +
           util::base64_encode("Ed" + std::string(kKeyId) + bytes(public_key_.data(), public_key_.size())) + "\n";
  }

  // The signature over the data itself ("Ed") or its BLAKE2b-512 hash ("ED").
  std::string data_signature(std::string_view data, bool prehashed) const {
    std::string message(data);
    if (prehashed) {
      unsigned char hash[crypto_generichash_BYTES_MAX];
      crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                         nullptr, 0);
      message = bytes(hash, sizeof hash);
    }
    return detached(message);
  }
  std::string global_signature(std::string_view data_signature, std::string_view trusted_comment) const {
    return detached(std::string(data_signature) + std::string(trusted_comment));
  }

  std::string signature_file(std::string_view data, std::string_view trusted_comment, bool prehashed = true) const {
    std::string sig = data_signature(data, prehashed);
    return "untrusted comment: fuzz signature\n" +
           util::base64_encode(std::string(prehashed ? "ED" : "Ed") + std::string(kKeyId) + sig) +
           "\ntrusted comment: " + std::string(trusted_comment) + "\n" +
           util::base64_encode(global_signature(sig, trusted_comment)) + "\n";
  }

 private:
  static std::string bytes(const unsigned char* p, std::size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }
  std::string detached(const std::string& message) const {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         secret_key_.data());
    return bytes(sig, sizeof sig);
  }

  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key_{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key_{};
};

}  // namespace velmora::fuzz
