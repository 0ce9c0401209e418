#pragma once
// Integer sums and differences held at the type's bounds instead of wrapping:
// times and counts that come from outside must never turn around.
#include <limits>
#include <type_traits>
#include <utility>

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

// The value held at the bounds of `To` when it does not fit there.
template <class To, class From>
  requires std::is_integral_v<To> && std::is_integral_v<From>
constexpr To saturating_cast(From v) {
  if (std::cmp_less(v, std::numeric_limits<To>::min())) return std::numeric_limits<To>::min();
  if (std::cmp_greater(v, std::numeric_limits<To>::max())) return std::numeric_limits<To>::max();
  return static_cast<To>(v);
}

}  // namespace velmora::util
