/*
 * Parses a URL string into a Url, modelled on the URL Standard's steps. It strips controls, reads
 * the scheme, cuts the fragment and query off the end, splits the authority into user info, host
 * and port, and then normalises the path. Hosts are percent-decoded and mapped to ASCII through
 * IDNA, then read as IPv4 when the last label is numeric; bracketed hosts go to the IPv6 parser.
 * Each component is percent-encoded with its own EncodeSet. serialize and origin rebuild strings
 * from the stored parts.
 */
#include "util/url.h"

#include <utility>
#include <vector>

#include "util/idn.h"
#include "util/unicode.h"

namespace velmora::util {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_hex(char c) { return is_digit(c) || (lower(c) >= 'a' && lower(c) <= 'f'); }
int hex_value(char c) { return is_digit(c) ? c - '0' : lower(c) - 'a' + 10; }

// The sets nest: Userinfo holds all of Path, and Path and SpecialQuery hold all of Query. Every
// set holds each byte outside 0x20 to 0x7E.
enum class EncodeSet { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

// Because every byte below 0x20 or above 0x7E is in every set, non-ASCII text is encoded one UTF-8
// byte at a time.
bool in_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::C0: return false;
    case EncodeSet::Fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery: return in_set(c, EncodeSet::Query) || c == '\'';
    case EncodeSet::Path:
      return in_set(c, EncodeSet::Query) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
    case EncodeSet::Userinfo:
      return in_set(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= ']') || c == '|';
  }
  return false;
}

// With upper-case hex, "é" (C3 A9) becomes "%C3%A9".
std::string encode(std::string_view text, EncodeSet set) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (in_set(c, set)) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// A '%' that is not followed by two hex digits is kept as it stands, so "a%41b" gives "aAb" and
// "a%zz" is left unchanged. A decoded byte may be any value, including 0x00, which domain_to_ascii
// then rejects.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Empty parts are kept: "a..b" gives {"a", "", "b"} and "" gives {""}. The result is never empty,
// and try_ipv4 relies on that when it calls back().
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == sep) {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

bool forbidden_host_code_point(unsigned char c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == '/' || c == ':' ||
         c == '<' || c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|';
}

// A domain also refuses every C0 control, '%' and DEL, on top of the host's forbidden bytes.
bool forbidden_domain_code_point(unsigned char c) {
  return forbidden_host_code_point(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// Matches "xn--" with either case of the two letters.
bool starts_with_ace_prefix(std::string_view label) {
  return label.size() >= 4 && lower(label[0]) == 'x' && lower(label[1]) == 'n' && label[2] == '-' && label[3] == '-';
}

// A special URL's host as ASCII, international names mapped by IDNA; an
// ASCII name without "xn--" labels maps to its lower case, so it skips IDNA.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  // Undecodable bytes would become U+FFFD, which IDNA refuses.
  if (!is_valid_utf8(domain)) return std::nullopt;
  // Only ASCII bytes are checked here. Non-ASCII bytes are left to IDNA, and the result is checked
  // again after mapping.
  bool ascii = true;
  for (unsigned char c : domain) {
    if (c < 0x80 && forbidden_domain_code_point(c)) return std::nullopt;
    ascii &= c < 0x80;
  }
  bool needs_idna = !ascii;
  for (auto label : split(domain, '.')) needs_idna |= starts_with_ace_prefix(label);
  // IDNA maps ASCII capitals to small letters first; doing it here keeps
  // backends that leave an ASCII "XN--" label alone in step.
  std::string out = domain;
  for (auto& c : out) c = lower(c);
  if (needs_idna) {
    auto mapped = idna_to_ascii(out);
    if (!mapped) return std::nullopt;
    out = std::move(*mapped);
  }
  // An empty host is refused, whether the input was empty or the mapping produced nothing.
  if (out.empty()) return std::nullopt;
  // Mapping can yield what the input did not hold: a full-width "<" becomes "<".
  for (unsigned char c : out) {
    if (c >= 0x80 || forbidden_domain_code_point(c)) return std::nullopt;
  }
  return out;
}

// One IPv4 part: decimal, 0x hexadecimal or 0 octal.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int base = 10;
  if (part.size() >= 2 && part[0] == '0' && lower(part[1]) == 'x') {
    base = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    base = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : part) {
    int d = base == 16 ? (is_hex(c) ? hex_value(c) : -1) : (is_digit(c) ? c - '0' : -1);
    if (d < 0 || d >= base) return std::nullopt;
    value = value * base + d;
    if (value > 0xFFFFFFFFull * 256) return std::nullopt;
  }
  return value;
}

// A host whose last label is a number is an IPv4 address (or invalid).
// "Is a number" is a matter of syntax: an out-of-range number still ends the
// host in a number, which then fails, rather than making it a domain.
bool ends_in_number(std::string_view last) {
  // All digits, or "0x" followed by hex digits, counts as a number: "0x1a" does and "1a" does not.
  if (last.empty()) return false;
  std::size_t digits = 0;
  while (digits < last.size() && is_digit(last[digits])) ++digits;
  if (digits == last.size()) return true;
  if (last.size() < 2 || last[0] != '0' || lower(last[1]) != 'x') return false;
  for (char c : last.substr(2)) {
    if (!is_hex(c)) return false;
  }
  return true;
}

// The outer nullopt means the host is a domain. An inner nullopt means it is a failed IPv4
// address, and parse_host then refuses the host. A string is the dotted-decimal form. One trailing
// dot, as in "1.2.3.4.", is dropped.
std::optional<std::optional<std::string>> try_ipv4(const std::string& host) {
  auto parts = split(host, '.');
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  if (!ends_in_number(parts.back())) return std::nullopt;  // a domain
  if (parts.size() > 4) return std::optional<std::string>();
  std::vector<std::uint64_t> numbers;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return std::optional<std::string>();
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::optional<std::string>();
  }
  const std::size_t rest = 5 - numbers.size();
  if (numbers.back() >= (1ull << (8 * rest))) return std::optional<std::string>();
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out += '.';
    out += std::to_string((address >> shift) & 255);
  }
  return std::optional<std::string>(out);
}

// The text between the brackets, read piece by piece as the URL Standard's
// IPv6 parser does (portable, and stricter about what it accepts than
// inet_pton on some systems), serialised in its shortest form.
std::optional<std::string> parse_ipv6(std::string_view in) {
  // piece is the next 16-bit piece to fill. compress is the piece index where "::" stood, or -1
  // when there is none.
  std::uint16_t address[8] = {};
  int piece = 0;
  int compress = -1;
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return k < in.size() ? in[k] : '\0'; };
  if (at(0) == ':') {
    if (at(1) != ':') return std::nullopt;
    i = 2;
    compress = ++piece;
  }
  while (i < in.size()) {
    if (piece == 8) return std::nullopt;
    if (in[i] == ':') {
      if (compress >= 0) return std::nullopt;
      ++i;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && i < in.size() && is_hex(in[i])) {
      value = value * 16 + hex_value(in[i]);
      ++i;
      ++length;
    }
    // This is an embedded IPv4 tail. The hex digits just read are rewound and read again as four
    // decimal parts, two per piece. piece > 6 refuses a tail with no room for two pieces.
    if (at(i) == '.') {
      if (length == 0 || piece > 6) return std::nullopt;
      i -= length;
      int seen = 0;
      while (i < in.size()) {
        if (seen > 0) {
          if (in[i] != '.' || seen >= 4) return std::nullopt;
          ++i;
        }
        if (!is_digit(at(i))) return std::nullopt;
        int part = -1;
        while (is_digit(at(i))) {
          if (part == 0) return std::nullopt;  // no leading zeros
          part = (part < 0 ? 0 : part * 10) + (in[i] - '0');
          if (part > 255) return std::nullopt;
          ++i;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + part);
        if (++seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return std::nullopt;
      break;
    }
    // A single ':' must have another piece after it, so a trailing ':' fails.
    if (at(i) == ':') {
      if (++i == in.size()) return std::nullopt;
    } else if (i < in.size()) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  // Pieces written after "::" move to the end. For "1::2", address is {1, 2, 0, ...}, piece is 2
  // and compress is 1; one swap of address[7] with address[1] gives {1, 0, 0, 0, 0, 0, 0, 2}.
  if (compress >= 0) {
    int swaps = piece - compress;
    for (int k = 7; k != 0 && swaps > 0; --k, --swaps) std::swap(address[k], address[compress + swaps - 1]);
  } else if (piece != 8) {
    return std::nullopt;
  }

  // The first longest run of two or more zero pieces becomes "::".
  int run_start = -1, run_len = 0;
  // The comparison is strict, so on a tie the first run wins, and a single zero piece is never
  // compressed.
  for (int k = 0; k < 8;) {
    int n = 0;
    while (k + n < 8 && address[k + n] == 0) ++n;
    if (n > run_len && n >= 2) run_start = k, run_len = n;
    k += n ? n : 1;
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "[";
  for (int k = 0; k < 8; ++k) {
    if (k == run_start) {
      // At k = 0 no ':' has been written, so the run needs "::". Elsewhere the previous piece
      // already wrote its ':'. For "1::2", "1:" and then ":" are written, k jumps to 6, and the
      // loop writes "2", giving "[1::2]". An all-zero address gives "[::]".
      out += k == 0 ? "::" : ":";
      k += run_len - 1;
      continue;
    }
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int d = (address[k] >> shift) & 15;
      // Leading zero digits of a piece are dropped, but the last digit is always kept, so zero
      // prints as "0".
      if (d || started || shift == 0) out += hex[d], started = true;
    }
    if (k != 7) out += ':';
  }
  return out + "]";
}

// A bracketed host is IPv6. A non-special host is opaque: it is refused on a forbidden byte and
// otherwise only C0-encoded. A special host is percent-decoded, mapped to ASCII and then tried as
// IPv4.
std::optional<std::string> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (!special) {
    for (unsigned char c : input) {
      if (forbidden_host_code_point(c)) return std::nullopt;
    }
    return encode(input, EncodeSet::C0);
  }
  auto host = domain_to_ascii(percent_decode(input));
  if (!host) return std::nullopt;
  // try_ipv4 holds a value only when the last label is numeric. Its inner value may still be
  // nullopt, and that failure is returned as it is.
  if (auto ipv4 = try_ipv4(*host)) return *ipv4;
  return host;
}

// Percent-encoded dots count as dot segments, and "%2e" matches in either case.
bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
bool is_double_dot(std::string_view s) {
  if (s.size() == 2) return s == "..";
  std::string l;
  for (char c : s) l += lower(c);
  return l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// The leading slash is dropped and segments split on '/', or on '\' as well for special schemes.
// ".." removes the previous segment. A dot segment at the end leaves an empty segment, so the path
// ends with '/'. "a/b/../c" gives "/a/c", "a/b/.." gives "/a/", and "a/.." gives "/".
std::string parse_path(std::string_view input, bool special) {
  std::vector<std::string> segments;
  if (!input.empty() && (input[0] == '/' || (special && input[0] == '\\'))) input.remove_prefix(1);
  std::size_t start = 0;
  for (std::size_t i = 0; i <= input.size(); ++i) {
    const bool end = i == input.size();
    if (!end && input[i] != '/' && !(special && input[i] == '\\')) continue;
    const auto seg = input.substr(start, i - start);
    if (is_double_dot(seg)) {
      if (!segments.empty()) segments.pop_back();
      if (end) segments.emplace_back();
    } else if (is_single_dot(seg)) {
      if (end) segments.emplace_back();
    } else {
      segments.push_back(encode(seg, EncodeSet::Path));
    }
    start = i + 1;
  }
  std::string out;
  for (const auto& s : segments) out += "/" + s;
  return out.empty() ? "/" : out;
}

}  // namespace

bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

std::optional<std::uint16_t> default_port(std::string_view s) {
  if (s == "http" || s == "ws") return 80;
  if (s == "https" || s == "wss") return 443;
  if (s == "ftp") return 21;
  return std::nullopt;
}

// Steps must run in order: the fragment and query are cut off before the authority and path are
// split, so a '/' inside them never counts.
std::optional<Url> parse_url(std::string_view raw) {
  // Leading and trailing C0 controls and spaces go; tabs and line breaks anywhere.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string input;
  for (char c : raw) {
    if (c != '\t' && c != '\n' && c != '\r') input += c;
  }

  Url url;
  std::size_t colon = input.find(':');
  if (colon == std::string::npos || colon == 0 || !is_alpha(input[0])) return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = input[i];
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    url.scheme += lower(c);
  }
  const bool special = is_special_scheme(url.scheme);
  // rest and query are views into the local input, so they are used only before this function
  // returns.
  std::string_view rest = std::string_view(input).substr(colon + 1);

  // Fragment and query come off the end first.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = encode(rest.substr(hash + 1), EncodeSet::Fragment);
    rest = rest.substr(0, hash);
  }
  std::optional<std::string_view> query;
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  auto slash = [&](char c) { return c == '/' || (special && c == '\\'); };
  // A special scheme other than file always has an authority even without "//", so
  // "http:example.com" gets the host example.com.
  const bool has_authority =
      (special && url.scheme != "file") || (rest.size() >= 2 && slash(rest[0]) && slash(rest[1]));
  if (has_authority) {
    if (special && url.scheme != "file") {
      while (!rest.empty() && slash(rest.front())) rest.remove_prefix(1);
    } else {
      rest.remove_prefix(2);
    }
    std::size_t end = 0;
    while (end < rest.size() && !slash(rest[end])) ++end;
    std::string_view authority = rest.substr(0, end);
    rest = rest.substr(end);
    const bool is_file = url.scheme == "file";
    // A file URL's authority is a host alone: no user info, no port.
    const auto at = is_file ? std::string_view::npos : authority.rfind('@');
    // The last '@' splits the authority, so in "a@b@host" the user info is "a@b", and its '@' is
    // encoded as %40 by the Userinfo set.
    if (at != std::string_view::npos) {
      auto info = authority.substr(0, at);
      auto c = info.find(':');
      url.username = encode(info.substr(0, c), EncodeSet::Userinfo);
      if (c != std::string_view::npos) url.password = encode(info.substr(c + 1), EncodeSet::Userinfo);
      authority = authority.substr(at + 1);
    }
    std::string_view host_text = authority;
    auto bracket = authority.rfind(']');
    auto port_colon = authority.rfind(':');
    // A ':' counts as a port separator only when it comes after the last ']', so "[::1]" has no
    // port. An empty port, as in "h:", leaves port unset.
    if (!is_file && port_colon != std::string_view::npos &&
        (bracket == std::string_view::npos || port_colon > bracket)) {
      host_text = authority.substr(0, port_colon);
      auto port_text = authority.substr(port_colon + 1);
      if (!port_text.empty()) {
        std::uint32_t port = 0;
        for (char c : port_text) {
          if (!is_digit(c)) return std::nullopt;
          port = port * 10 + (c - '0');
          // Checking after each digit stops the value from growing past 65535, however long the
          // digit string is.
          if (port > 65535) return std::nullopt;
        }
        if (default_port(url.scheme) != port) url.port = static_cast<std::uint16_t>(port);
      }
    }
    if (host_text.empty()) {
      if (special && url.scheme != "file") return std::nullopt;
      // "sc://@/", "sc://:1/": user info or a port needs a host.
      if (at != std::string_view::npos || port_colon != std::string_view::npos) return std::nullopt;
      url.host = std::string();
    } else {
      url.host = parse_host(host_text, special);
      if (!url.host) return std::nullopt;
      if (url.scheme == "file" && url.host == "localhost") url.host = std::string();
    }
  }
  if (special || url.host || (!rest.empty() && rest[0] == '/')) {
    url.path = (special || !rest.empty()) ? parse_path(rest, special) : std::string();
  } else {
    url.path = encode(rest, EncodeSet::C0);  // opaque: mailto:, data:, ...
  }
  if (query) url.query = encode(*query, special ? EncodeSet::SpecialQuery : EncodeSet::Query);
  return url;
}

// With no host, a path starting with "//" gets "/." in front of it, so "sc:" with the path "//x"
// gives "sc:/.//x" and is not read back as an authority.
std::string Url::serialize() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (path.size() > 1 && path[0] == '/' && path[1] == '/') {
    out += "/.";
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::string Url::origin() const {
  std::string out = scheme + "://" + host.value_or("");
  if (port) out += ":" + std::to_string(*port);
  return out;
}

// '/' and '%' are always encoded, so the segment cannot split the path or begin an escape: "a/b%"
// becomes "a%2Fb%25". Every other byte goes through the Path set one byte at a time.
std::string encode_path_segment(std::string_view segment) {
  std::string out;
  for (unsigned char c : segment) {
    if (c == '/' || c == '%') {
      static constexpr char hex[] = "0123456789ABCDEF";
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += encode(std::string_view(reinterpret_cast<const char*>(&c), 1), EncodeSet::Path);
    }
  }
  return out;
}

}  // namespace velmora::util
