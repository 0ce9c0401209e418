#pragma once
// The three WebP images of one screenshot.
#include <cstdint>
#include <string>
#include <vector>

namespace velmora::capture {

struct Renditions {
  std::vector<std::uint8_t> original;
  std::vector<std::uint8_t> thumb;
  std::vector<std::uint8_t> tooltip;
  std::string content_type = "image/webp";
  std::uint32_t monitor_count = 0;
};

}  // namespace velmora::capture
