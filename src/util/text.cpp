/*
 * Byte-level UTF-8 helpers that count, cut, compare, trim, check and quote text without decoding
 * code points. Character lengths come only from lead bytes through sequence_length, so
 * continuation bytes are never checked, and a stray byte counts as one character.
 */
#include "util/text.h"

#include <algorithm>

#include <fmt/format.h>

namespace velmora::util {
namespace {

// Length of the UTF-8 sequence that starts with byte b; 1 for a stray byte.
std::size_t sequence_length(unsigned char b) {
  if (b < 0x80) return 1;
  if ((b & 0xE0) == 0xC0) return 2;
  if ((b & 0xF0) == 0xE0) return 3;
  if ((b & 0xF8) == 0xF0) return 4;
  return 1;
}

// Byte offset just past the first n characters (or the text's size).
std::size_t offset_after_chars(std::string_view text, std::size_t n) {
  std::size_t at = 0;
  for (std::size_t seen = 0; seen < n && at < text.size(); ++seen) {
    at += sequence_length(static_cast<unsigned char>(text[at]));
  }
  // A truncated final sequence can push at past the end, so it is clamped: for "\xE2" with n = 1,
  // at becomes 3 and the result is 1.
  return at < text.size() ? at : text.size();
}

}  // namespace

// A truncated tail sequence counts as one character, since the loop only needs at to pass the
// size.
std::size_t count_chars(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count) {
    at += sequence_length(static_cast<unsigned char>(text[at]));
  }
  return count;
}

std::string truncate_chars(std::string_view text, std::size_t n) {
  return std::string(text.substr(0, offset_after_chars(text, n)));
}

std::string truncate_bytes(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  // Here text.size() > max_bytes, so text[cut] is in range. For "é" (C3 A9) with max_bytes 1,
  // text[1] is the continuation byte A9, cut drops to 0 and the result is empty.
  std::size_t cut = max_bytes;
  // Step back over continuation bytes so the cut never splits a character.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut));
}

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  // The size check comes first, so std::equal never reads past the end of b.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return fold(x) == fold(y); });
}

std::string truncate_utf16_units(std::string_view text, std::size_t units) {
  std::size_t at = 0, used = 0;
  while (at < text.size()) {
    std::size_t len = sequence_length(static_cast<unsigned char>(text[at]));
    // A 4-byte sequence is a character beyond U+FFFF and takes a surrogate pair. For "😀a" with
    // units = 1, it needs 2 > 1, the loop stops and the result is empty.
    std::size_t need = len == 4 ? 2 : 1;
    if (used + need > units) break;
    used += need;
    at += len;
  }
  return std::string(text.substr(0, at < text.size() ? at : text.size()));
}

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string_view trim_ascii(std::string_view text, std::string_view bytes) {
  auto first = text.find_first_not_of(bytes);
  if (first == std::string_view::npos) return {};
  // Once find_first_not_of has found a byte, find_last_not_of finds one too, so the length cannot
  // underflow.
  return text.substr(first, text.find_last_not_of(bytes) - first + 1);
}

bool has_ascii_control(std::string_view text, std::string_view allowed) {
  return std::any_of(text.begin(), text.end(), [&](char c) {
    auto b = static_cast<unsigned char>(c);
    return (b < 0x20 || b == 0x7f) && allowed.find(c) == std::string_view::npos;
  });
}

}  // namespace velmora::util
