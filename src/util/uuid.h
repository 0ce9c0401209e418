#pragma once
// Version 7 UUIDs: Unix time in ms first, so ids sort by creation time.
#include <array>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>

namespace velmora::util {

// Ids made by one generator ascend, also within one millisecond and when the
// clock steps back.
class UuidV7Generator {
 public:
  UuidV7Generator();
  explicit UuidV7Generator(std::uint64_t seed);
  // 36 lower-case characters with hyphens.
  std::string next(std::int64_t now_ms);

 private:
  std::mutex mutex_;
  std::mt19937_64 random_;
  std::uint64_t last_ms_ = 0;
  std::uint32_t counter_ = 0;  // the 12 bits after the version
};

std::string format_uuid(const std::array<std::uint8_t, 16>& bytes);

// From the process's generator.
std::string new_uuid_v7(std::int64_t now_ms);

}  // namespace velmora::util
