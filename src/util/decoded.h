#pragma once
// What a decoder answers: the value or the message the web application sees.
// Apart from decode.h so that record headers need not parse the JSON library.
#include <string>

#include "util/result.h"

namespace velmora::util::decode {

struct Error {
  std::string message;
  bool operator==(const Error&) const = default;
};

template <class T>
using Decoded = util::Result<T, Error>;

}  // namespace velmora::util::decode
