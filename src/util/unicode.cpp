/*
 * Decodes UTF-8 one scalar value at a time with next_char, which yields U+FFFD and moves one byte
 * on any malformed sequence. The classifiers, validator, trimmers, repairer and UTF-16 converter
 * are all loops over next_char. append_utf8 encodes scalar values back to bytes. A genuine U+FFFD
 * is told apart from a malformed byte by how far at moved.
 */
#include "util/unicode.h"

namespace velmora::util {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Requires at < text.size(). The min bound rejects overlong forms: C0 80 decodes to 0, which is
// below 0x80, so it yields U+FFFD and at moves one byte. Surrogates and values above U+10FFFF are
// rejected the same way.
char32_t next_char(std::string_view text, std::size_t& at) {
  const auto b0 = static_cast<unsigned char>(text[at]);
  std::size_t len = 0;
  char32_t c = 0;
  char32_t min = 0;
  if (b0 < 0x80) {
    ++at;
    return b0;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2, c = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, c = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    ++at;
    return 0xFFFD;
  }
  // A sequence cut off by the end of the text is malformed too.
  if (at + len > text.size()) {
    ++at;
    return 0xFFFD;
  }
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(text[at + i]);
    if ((b & 0xC0) != 0x80) {
      ++at;
      return 0xFFFD;
    }
    c = (c << 6) | (b & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++at;
    return 0xFFFD;
  }
  at += len;
  return c;
}

// Writes one to four bytes by the range of c. For U+00E9: 0xC0 | (0xE9 >> 6) = 0xC3, then 0x80 |
// 0x29 = 0xA9.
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

bool is_valid_utf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t before = at;
    if (next_char(text, at) == 0xFFFD) {
      // A genuine U+FFFD takes three bytes; a malformed byte only one.
      if (at - before != 3) return false;
    }
  }
  return true;
}

// begin moves past leading White_Space. end then moves to just past each non-white character, so
// trailing White_Space falls outside the result. A malformed byte decodes to U+FFFD, which is not
// White_Space, so it stops the trim and is kept.
std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t at = begin;
    if (!is_white_space(next_char(text, at))) break;
    begin = at;
  }
  std::size_t end = begin;
  for (std::size_t at = begin; at < text.size();) {
    if (!is_white_space(next_char(text, at))) end = at;
  }
  return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

// The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. A lone or reversed surrogate
// becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    append_utf8(out, c);
  }
  return out;
}

// Each malformed byte becomes one U+FFFD unit. U+1F600 becomes 0xF600 after the subtraction, which
// gives the high unit 0xD800 + 0x3D and the low unit 0xDC00 + 0x200.
std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    char32_t c = next_char(text, at);
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

std::string_view trim_white_space_end(std::string_view text) {
  std::size_t end = 0;
  for (std::size_t at = 0; at < text.size();) {
    if (!is_white_space(next_char(text, at))) end = at;
  }
  return text.substr(0, end);
}

// A U+FFFD that took three bytes is genuine and is copied as it stands. Any other U+FFFD means a
// malformed byte, which becomes the encoded EF BF BD. Valid sequences are copied byte for byte.
std::string repair_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t before = at;
    char32_t c = next_char(bytes, at);
    if (c == 0xFFFD && at - before != 3) {
      append_utf8(out, 0xFFFD);
    } else {
      out.append(bytes.substr(before, at - before));
    }
  }
  return out;
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // Each byte is its own code point, so 0xE9 becomes C3 A9.
  for (char b : bytes) append_utf8(out, static_cast<unsigned char>(b));
  return out;
}

bool has_control_char(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    if (is_control(next_char(text, at))) return true;
  }
  return false;
}

}  // namespace velmora::util
