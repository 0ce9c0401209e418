/*
 * Serializes a Launch into the message passed between instances and parses it back, with every
 * length a little-endian 32-bit count. Decoding rejects messages over kMaxMessage, lengths that
 * run past the end, and trailing bytes, so decoding an encoded Launch gives back the same Launch.
 */
#include "framework/single_instance.h"

#include <cstdint>

namespace velmora::framework::single_instance {

namespace {

void put_u32(std::string& out, std::uint32_t v) {
  // Low byte first: 0x01020304 is written as 04 03 02 01.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

bool take_u32(std::string_view& in, std::uint32_t& v) {
  if (in.size() < 4) return false;
  v = 0;
  for (int i = 0; i < 4; ++i) v |= std::uint32_t(static_cast<unsigned char>(in[i])) << (8 * i);
  in.remove_prefix(4);
  return true;
}

bool take_text(std::string_view& in, std::string& out) {
  std::uint32_t n = 0;
  if (!take_u32(in, n) || n > in.size()) return false;
  out.assign(in.substr(0, n));
  in.remove_prefix(n);
  return true;
}

void put_text(std::string& out, std::string_view text) {
  put_u32(out, static_cast<std::uint32_t>(text.size()));
  out += text;
}

}  // namespace

// The working folder, the number of arguments, then each argument; every text
// behind its length (little-endian u32).
std::string encode(const Launch& launch) {
  std::string out;
  put_text(out, launch.cwd);
  put_u32(out, static_cast<std::uint32_t>(launch.args.size()));
  for (const auto& a : launch.args) put_text(out, a);
  return out;
}

std::optional<Launch> decode(std::string_view in) {
  Launch l;
  std::uint32_t count = 0;
  // Each argument needs at least its 4-byte length, so a count above the remaining bytes divided
  // by 4 cannot fit. This bounds the resize below before any argument is read.
  if (in.size() > kMaxMessage || !take_text(in, l.cwd) || !take_u32(in, count) || count > in.size() / 4) {
    return std::nullopt;
  }
  l.args.resize(count);
  for (auto& a : l.args) {
    if (!take_text(in, a)) return std::nullopt;
  }
  // Leftover bytes make the whole message invalid.
  if (!in.empty()) return std::nullopt;
  return l;
}

}  // namespace velmora::framework::single_instance
