#include "queue/image_file.h"

namespace velmora::queue::image_file {

util::Result<std::optional<std::vector<std::uint8_t>>, std::string> read_all(const std::filesystem::path& path) {
  std::vector<std::uint8_t> out;
  auto found = read_into(path, out);
  if (!found) return util::Err{std::move(found).error()};
  if (!*found) return std::optional<std::vector<std::uint8_t>>{};
  return std::optional<std::vector<std::uint8_t>>(std::move(out));
}

}  // namespace velmora::queue::image_file
