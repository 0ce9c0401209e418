// For every input: decode_session answers a session or an error, never
// crashes; a session it answers encodes and decodes back to itself.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "state/session.h"

using namespace velmora::state::session;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto session = decode_session(input);
  if (!session) {
    FUZZ_CHECK(!session.error().empty());
    return 0;
  }
  (void)validate_session(*session);
  auto text = encode_session(*session);
  FUZZ_CHECK(static_cast<bool>(text));
  auto back = decode_session(*text);
  FUZZ_CHECK(back && *back == *session);
  return 0;
}
