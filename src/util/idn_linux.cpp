#include <idn2.h>

#include <memory>

#include "util/idn.h"

namespace velmora::util {

std::optional<std::string> idna_to_ascii(std::string_view domain) {
  if (domain.empty() || domain.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string input(domain);
  char* out = nullptr;
  // Without IDN2_USE_STD3_ASCII_RULES: the URL Standard leaves STD3 off.
  const int rc = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(input.c_str()),
                                reinterpret_cast<std::uint8_t**>(&out), IDN2_NONTRANSITIONAL);
  std::unique_ptr<char, decltype(&idn2_free)> owned(out, idn2_free);
  if (rc != IDN2_OK || !out) return std::nullopt;
  return std::string(out);
}

}  // namespace velmora::util
