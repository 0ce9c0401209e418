#pragma once
// Integer sums and differences held at the type's bounds instead of wrapping:
// times and counts that come from outside must never turn around.
#include <limits>
#include <type_traits>

namespace velmora::util {

template <class T>
  requires std::is_integral_v<T>
constexpr T saturating_add(T a, std::type_identity_t<T> b) {
  T out;
  if (!__builtin_add_overflow(a, b, &out)) return out;
  return b > 0 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
}

template <class T>
  requires std::is_integral_v<T>
constexpr T saturating_sub(T a, std::type_identity_t<T> b) {
  T out;
  if (!__builtin_sub_overflow(a, b, &out)) return out;
  return b < 0 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
}

}  // namespace velmora::util
