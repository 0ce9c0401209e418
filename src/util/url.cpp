#include "util/url.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <vector>

namespace velmora::util::url {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

enum class Set { Path, Segment, Query, Fragment, Userinfo };

bool needs_encoding(unsigned char c, Set set) {
  if (c < 0x20 || c >= 0x7f) return true;
  std::string_view extra;
  switch (set) {
    case Set::Fragment: extra = " \"<>`"; break;
    case Set::Query: extra = " \"#<>'"; break;
    case Set::Path: extra = " \"#<>`?{}"; break;
    case Set::Segment: extra = " \"#<>`?{}/%"; break;
    case Set::Userinfo: extra = " \"#<>`?{}/:;=@[\\]^|"; break;
  }
  return extra.find(static_cast<char>(c)) != std::string_view::npos;
}

void encode_into(std::string& out, std::string_view s, Set set) {
  static constexpr char hex[] = "0123456789ABCDEF";
  for (unsigned char c : s) {
    if (needs_encoding(c, set)) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
}

bool single_dot(std::string_view s) { return s == "." || lower(s) == "%2e"; }
bool double_dot(std::string_view s) {
  auto l = lower(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

std::string parse_path(std::string_view raw) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // raw starts at the first "/" (or is empty).
  if (raw.empty()) return "/";
  raw.remove_prefix(1);
  while (true) {
    std::size_t end = raw.find('/', start);
    std::string_view seg = raw.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    bool last = end == std::string_view::npos;
    if (double_dot(seg)) {
      if (!parts.empty()) parts.pop_back();
      if (last) parts.emplace_back();
    } else if (single_dot(seg)) {
      if (last) parts.emplace_back();
    } else {
      std::string enc;
      encode_into(enc, seg, Set::Path);
      parts.push_back(std::move(enc));
    }
    if (last) break;
    start = end + 1;
  }
  std::string out;
  for (const auto& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

bool valid_port(std::string_view p, std::string& out) {
  if (p.empty()) return true;
  std::uint32_t v = 0;
  for (char c : p) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
    if (v > 65535) return false;
  }
  out = std::to_string(v);
  return true;
}

bool valid_host(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return false;
    for (char c : host.substr(1, host.size() - 2)) {
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    }
    return true;
  }
  for (unsigned char c : host) {
    // Non-ASCII hosts would need IDNA; an API address never has one.
    if (c <= 0x20 || c >= 0x7f) return false;
    if (std::string_view("#%/:<>?@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos) return false;
  }
  return true;
}

}  // namespace

std::optional<Url> parse(std::string_view input) {
  // Leading and trailing C0 controls and spaces go; tabs and newlines inside go.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string s;
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') s += c;
  }
  std::size_t colon = s.find(':');
  if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(s[0]))) return std::nullopt;
  for (std::size_t i = 1; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  Url url;
  url.scheme = lower(std::string_view(s).substr(0, colon));
  std::string_view rest = std::string_view(s).substr(colon + 1);
  if (url.scheme != "http" && url.scheme != "https") {
    url.opaque = std::string(rest);
    return url;
  }
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  std::size_t auth_end = rest.find_first_of("/\\?#");
  std::string_view authority = rest.substr(0, auth_end);
  rest = auth_end == std::string_view::npos ? std::string_view() : rest.substr(auth_end);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    encode_into(url.userinfo, authority.substr(0, at), Set::Fragment);
    url.userinfo += '@';
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  std::size_t port_colon = authority.rfind(':');
  if (port_colon != std::string_view::npos && (authority.front() != '[' || port_colon > authority.rfind(']'))) {
    host = authority.substr(0, port_colon);
    port = authority.substr(port_colon + 1);
  }
  if (!valid_host(host) || !valid_port(port, url.port)) return std::nullopt;
  url.host = lower(host);
  if ((url.scheme == "http" && url.port == "80") || (url.scheme == "https" && url.port == "443")) url.port.clear();

  std::size_t hash = rest.find('#');
  std::string_view fragment = hash == std::string_view::npos ? std::string_view() : rest.substr(hash + 1);
  if (hash != std::string_view::npos) {
    url.fragment = "#";
    encode_into(url.fragment, fragment, Set::Fragment);
    rest = rest.substr(0, hash);
  }
  std::size_t q = rest.find('?');
  if (q != std::string_view::npos) {
    url.query = "?";
    encode_into(url.query, rest.substr(q + 1), Set::Query);
    rest = rest.substr(0, q);
  }
  std::string path(rest);
  std::replace(path.begin(), path.end(), '\\', '/');
  url.path = parse_path(path);
  return url;
}

std::string Url::text() const {
  if (!opaque.empty() || (scheme != "http" && scheme != "https")) return scheme + ":" + opaque;
  std::string out = scheme + "://" + userinfo + host;
  if (!port.empty()) out += ":" + port;
  return out + path + query + fragment;
}

std::string encode_segment(std::string_view segment) {
  std::string out;
  encode_into(out, segment, Set::Segment);
  return out;
}

}  // namespace velmora::util::url
