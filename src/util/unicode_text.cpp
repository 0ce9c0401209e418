/*
 * Decodes untrusted UTF-8 with decode, which reports a sequence's length or 0 when it is malformed
 * and never moves the position itself. repair_utf8 copies valid sequences and replaces each
 * malformed byte with U+FFFD. The converters emit UTF-8 through append_utf8. The trimmers test
 * each decoded character with is_white_space, from the front and from the back.
 */
#include "util/unicode_text.h"

namespace velmora::util {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes one character at text[at]; returns its length, or 0 when malformed.
std::size_t decode(std::string_view text, std::size_t at, char32_t& c) {
  auto b0 = static_cast<unsigned char>(text[at]);
  std::size_t len;
  char32_t min;
  if (b0 < 0x80) {
    c = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2, min = 0x80, c = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, min = 0x800, c = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, min = 0x10000, c = b0 & 0x07;
  } else {
    return 0;
  }
  if (at + len > text.size()) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    auto b = static_cast<unsigned char>(text[at + i]);
    if ((b & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// For "a\xFFb" the output is 'a', EF BF BD, 'b': each malformed byte is replaced on its own, and
// decoding restarts at the next byte.
std::string repair_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    char32_t c;
    std::size_t len = decode(bytes, at, c);
    if (len == 0) {
      append_utf8(out, kReplacement);
      at += 1;
    } else {
      out.append(bytes.substr(at, len));
      at += len;
    }
  }
  return out;
}

// A high surrogate counts as a pair only when a low surrogate follows it, and then both units are
// consumed.
std::string utf16_to_utf8(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char b : bytes) append_utf8(out, static_cast<unsigned char>(b));
  return out;
}

std::string_view trim_white_space_end(std::string_view text) {
  // Walk back one character at a time: find its first byte, decode, test.
  while (!text.empty()) {
    // For the bytes 61 E3 80 80, start steps back from 3 to the lead byte E3 at 1. decode gives
    // length 3 = 4 - 1 and U+3000, which is White_Space, so three bytes are removed.
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    char32_t c;
    // Trimming stops when the last character is malformed or runs short of the end, or when it is
    // not White_Space.
    if (decode(text, start, c) != text.size() - start || !is_white_space(c)) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    char32_t c;
    std::size_t len = decode(text, at, c);
    // A malformed byte ends the leading trim as well, so it stays in the result.
    if (len == 0 || !is_white_space(c)) break;
    at += len;
  }
  // The text left after the leading White_Space is trimmed from its end.
  return trim_white_space_end(text.substr(at));
}

}  // namespace velmora::util
