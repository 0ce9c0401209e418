#pragma once
// The COM apartment of the calling thread, for doubles that check a call
// was made where Windows wants it.
#include <windows.h>
#include <objbase.h>

#include <optional>

namespace velmora::fakes {

// None when COM is not initialised on this thread (nor implied by the
// process). The process's first single-threaded apartment, which calls
// itself the main one, counts as single-threaded.
inline std::optional<APTTYPE> apartment() {
  APTTYPE type{};
  APTTYPEQUALIFIER qualifier{};
  if (FAILED(CoGetApartmentType(&type, &qualifier))) return std::nullopt;
  return type == APTTYPE_MAINSTA ? APTTYPE_STA : type;
}

}  // namespace velmora::fakes
