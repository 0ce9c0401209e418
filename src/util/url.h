#pragma once
// The subset of WHATWG URL parsing the program needs: http(s) URLs with a
// host, optional port, path, query and fragment, normalised as browsers do.
// Any other scheme parses with an opaque rest (and no host).
#include <optional>
#include <string>
#include <string_view>

namespace velmora::util::url {

struct Url {
  std::string scheme;
  std::string userinfo;  // with its "@", or empty
  std::string host;
  std::string port;      // empty for the scheme's default
  std::string path;      // always starts with "/" for http(s)
  std::string query;     // with its "?", or empty
  std::string fragment;  // with its "#", or empty
  std::string opaque;    // everything after "scheme:" for other schemes

  // The serialised URL.
  std::string text() const;
};

std::optional<Url> parse(std::string_view input);

// One path segment, percent-encoded ("/" and "%" included).
std::string encode_segment(std::string_view segment);

}  // namespace velmora::util::url
