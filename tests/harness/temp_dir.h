#pragma once
// A fresh folder of its own under the system's temporary folder, removed
// with everything in it when the object goes, so that no run leaves one behind.
#include <filesystem>
#include <string_view>

namespace velmora::fakes {

class TempDir {
 public:
  // The folder's name starts with `prefix` ("velmora-queue-") and is unique
  // across processes and across the objects of one process.
  explicit TempDir(std::string_view prefix = "velmora-test-");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace velmora::fakes
