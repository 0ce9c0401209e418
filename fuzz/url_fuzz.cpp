// For every input: parse_url answers a URL or nothing, never crashes; a URL
// it answers serialises to text that parses again to the same URL (parse ->
// serialise -> parse is stable). The link policy answers a URL or an error;
// what it allows is the parsed input's serialised form, and that is https to
// one of the product's hosts without a port, or http://localhost in a
// pre-release build, never with user info. Only the input's length is
// limited: the serialised form may be longer (percent-encoding), so it is not
// checked a second time.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "state/external.h"
#include "util/url.h"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  auto url = util::parse_url(input);
  if (url) {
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
    FUZZ_CHECK(url.has_value() && *allowed == url->serialize());
    FUZZ_CHECK(url->username.empty() && url->password.empty());
    if (url->scheme == "https") {
      bool own_host = false;
      for (auto host : state::external::kAllowedHosts) own_host |= url->host == host;
      FUZZ_CHECK(own_host && !url->port);
    } else {
      FUZZ_CHECK(url->scheme == "http" && channel == "beta" && url->host == "localhost");
    }
  }
  return 0;
}
