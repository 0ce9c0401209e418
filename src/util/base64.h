#pragma once
// Base64 with the standard alphabet and "=" padding (RFC 4648, section 4), and
// the URL-safe alphabet without padding (section 5).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmora::util {

// Characters of the padded encoding of n bytes.
constexpr std::size_t base64_size(std::size_t n) { return (n + 2) / 3 * 4; }
// Writes the padded encoding of bytes at out, which has room for
// base64_size(bytes.size()) characters; returns the end of what it wrote.
char* base64_encode_into(char* out, std::span<const std::uint8_t> bytes);

std::string base64_encode(std::string_view bytes);
// Strict: padding required, no white space, no bits left over.
std::optional<std::string> base64_decode(std::string_view text);

// "-" and "_" for "+" and "/", no padding.
std::string base64url_encode(std::span<const std::uint8_t> bytes);

}  // namespace velmora::util
