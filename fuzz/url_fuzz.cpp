// For every input: parse_url answers a URL or nothing, never crashes; a URL
// it answers serialises to text that parses again to the same URL (parse ->
// serialise -> parse is stable). The link policy answers a URL or an error;
// the URL it allows is its own fixed point and is https (or local http).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "state/external.h"
#include "util/url.h"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  if (auto url = util::parse_url(input)) {
    const std::string once = url->serialize();
    auto again = util::parse_url(once);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->serialize() == once);
    FUZZ_CHECK(again->scheme == url->scheme && again->host == url->host && again->port == url->port &&
               again->path == url->path && again->query == url->query && again->fragment == url->fragment &&
               again->username == url->username && again->password == url->password);
  }

  for (std::string_view channel : {"stable", "beta"}) {
    auto allowed = state::external::check_external_url(input, channel);
    if (!allowed) continue;
    auto url = util::parse_url(*allowed);
    FUZZ_CHECK(url.has_value());
    FUZZ_CHECK(url->scheme == "https" || url->scheme == "http");
    auto twice = state::external::check_external_url(*allowed, channel);
    FUZZ_CHECK(twice && *twice == *allowed);
    bool own_host = url->host == "localhost";
    for (auto host : state::external::kAllowedHosts) own_host |= url->host == host;
    FUZZ_CHECK(own_host && url->username.empty() && url->password.empty());
  }
  return 0;
}
