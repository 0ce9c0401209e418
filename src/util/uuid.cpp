#include "util/uuid.h"

#include <algorithm>

namespace velmora::util {
namespace {

constexpr std::uint64_t kMaxMs = (std::uint64_t{1} << 48) - 1;
constexpr std::uint32_t kCounterMax = 0xFFF;

}  // namespace

UuidV7Generator::UuidV7Generator() : random_(std::random_device{}() ^ (std::uint64_t{std::random_device{}()} << 32)) {}

UuidV7Generator::UuidV7Generator(std::uint64_t seed) : random_(seed) {}

std::string UuidV7Generator::next(std::int64_t now_ms) {
  std::array<std::uint8_t, 16> b{};
  std::uint64_t ms;
  std::uint32_t counter;
  std::uint64_t tail;
  {
    std::lock_guard lock(mutex_);
    std::uint64_t now = now_ms < 0 ? 0 : std::min<std::uint64_t>(static_cast<std::uint64_t>(now_ms), kMaxMs);
    if (now > last_ms_) {
      last_ms_ = now;
      // Start low in the counter's range so that many ids fit in this millisecond.
      counter_ = static_cast<std::uint32_t>(random_() & 0x7FF);
    } else if (counter_ < kCounterMax) {
      ++counter_;
    } else {
      // Counter spent: borrow the next millisecond rather than go backwards.
      last_ms_ = std::min(last_ms_ + 1, kMaxMs);
      counter_ = 0;
    }
    ms = last_ms_;
    counter = counter_;
    tail = random_();
  }
  for (int i = 0; i < 6; ++i) b[i] = static_cast<std::uint8_t>(ms >> (40 - 8 * i));
  b[6] = static_cast<std::uint8_t>(0x70 | (counter >> 8));
  b[7] = static_cast<std::uint8_t>(counter & 0xFF);
  for (int i = 0; i < 8; ++i) b[8 + i] = static_cast<std::uint8_t>(tail >> (56 - 8 * i));
  b[8] = static_cast<std::uint8_t>(0x80 | (b[8] & 0x3F));
  return format_uuid(b);
}

std::string format_uuid(const std::array<std::uint8_t, 16>& bytes) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[bytes[i] >> 4];
    out += hex[bytes[i] & 0xF];
  }
  return out;
}

std::string new_uuid_v7(std::int64_t now_ms) {
  static auto* generator = new UuidV7Generator();
  return generator->next(now_ms);
}

}  // namespace velmora::util
