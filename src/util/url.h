#pragma once
// Absolute URLs parsed and serialised as a browser does (the WHATWG URL
// Standard), for the parts the program checks: scheme, user info, host,
// port, path, query and fragment. No relative references. International
// host names of special schemes come out in their ASCII form ("xn--").
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::util {

struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  std::optional<std::string> host;  // lower case for special schemes; IPv6 in brackets
  std::optional<std::uint16_t> port;  // absent when it is the scheme's default
  std::string path;                   // serialised: "/a/b", or an opaque path
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  std::string serialize() const;
  // scheme "://" host [":" port]; only meaningful for http(s).
  std::string origin() const;
};

bool is_special_scheme(std::string_view scheme);
std::optional<std::uint16_t> default_port(std::string_view scheme);

std::optional<Url> parse_url(std::string_view input);

// One path segment, percent-encoded with "/" and "%" too, so that it stays one segment.
std::string encode_path_segment(std::string_view segment);

}  // namespace velmora::util
