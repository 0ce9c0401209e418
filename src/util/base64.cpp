/*
 * Encodes bytes as Base64, either with the standard alphabet and "=" padding or with the URL-safe
 * alphabet unpadded, and decodes standard padded text strictly. All three encoders share one
 * routine. It packs each 3 input bytes into a 24-bit number and emits four 6-bit symbols, then
 * handles 1 or 2 trailing bytes separately. Decoding looks symbols up in a 256-entry table built
 * at compile time from the standard alphabet only, so "-" and "_" are refused by the decoder.
 */
#include "util/base64.h"

#include <array>
#include <cstdint>

namespace velmora::util {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> decode_table() {
  std::array<int, 256> t{};
  // -1 marks every byte outside the alphabet, "=" included, so a lookup of one fails.
  for (auto& v : t) v = -1;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
  return t;
}
constexpr auto kDecode = decode_table();
constexpr std::string_view kUrlAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Shared by both alphabets: the padded text (pad) or the shortest (no pad).
char* encode(char* out, const std::uint8_t* in, std::size_t size, std::string_view alphabet, bool pad) {
  const char* a = alphabet.data();
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    // Example: "Man" is 0x4D 0x61 0x6E, so n = 0x4D616E, which gives the symbols "TWFu".
    std::uint32_t n = std::uint32_t(in[i]) << 16 | std::uint32_t(in[i + 1]) << 8 | in[i + 2];
    out[0] = a[n >> 18];
    out[1] = a[(n >> 12) & 63];
    out[2] = a[(n >> 6) & 63];
    out[3] = a[n & 63];
    out += 4;
  }
  // With one byte left, two symbols are written, plus "==" when padding. With two left, three
  // symbols are written, plus "=".
  std::size_t rest = size - i;
  if (rest > 0) {
    std::uint32_t n = std::uint32_t(in[i]) << 16;
    if (rest == 2) n |= std::uint32_t(in[i + 1]) << 8;
    *out++ = a[n >> 18];
    *out++ = a[(n >> 12) & 63];
    if (rest == 2) {
      *out++ = a[(n >> 6) & 63];
    } else if (pad) {
      *out++ = '=';
    }
    if (pad) *out++ = '=';
  }
  return out;
}

}  // namespace

char* base64_encode_into(char* out, std::span<const std::uint8_t> bytes) {
  return encode(out, bytes.data(), bytes.size(), kAlphabet, true);
}

std::string base64_encode(std::string_view bytes) {
  std::string out(base64_size(bytes.size()), '\0');
  encode(out.data(), reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), kAlphabet, true);
  return out;
}

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
  std::string out(base64_size(bytes.size()), '\0');
  // Unpadded output can be shorter than base64_size, so the string is cut back to the returned
  // end. For example, 1 byte yields 2 characters, not 4.
  char* end = encode(out.data(), bytes.data(), bytes.size(), kUrlAlphabet, false);
  out.resize(static_cast<std::size_t>(end - out.data()));
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  // Padded text is always a multiple of 4 characters. Empty text decodes to an empty string.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int pad = 0;
    // Only the final quartet may end in "=". An "=" anywhere else, or an "=" in third place before
    // a non-"=", reaches the table lookup and fails.
    if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    std::uint32_t n = 0;
    for (int j = 0; j < 4; ++j) {
      int v = 0;
      if (j < 4 - pad) {
        v = kDecode[static_cast<unsigned char>(text[i + j])];
        if (v < 0) return std::nullopt;
      }
      // Padded positions shift in zero bits, so n still holds 24 bits.
      n = n << 6 | std::uint32_t(v);
    }
    // Bits under the padding must be zero: one text per byte string.
    if ((pad == 1 && (n & 0xff) != 0) || (pad == 2 && (n & 0xffff) != 0)) return std::nullopt;
    // Example: "QQ==" gives n = 0x410000 and the single byte 0x41, while "QR==" leaves 0x1000
    // under the padding and is refused above.
    out += char(n >> 16);
    if (pad < 2) out += char((n >> 8) & 0xff);
    if (pad < 1) out += char(n & 0xff);
  }
  return out;
}

}  // namespace velmora::util
