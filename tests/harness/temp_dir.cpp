#include "harness/temp_dir.h"

#include <atomic>
#include <random>
#include <stdexcept>
#include <string>

#include "util/fs.h"

namespace velmora::fakes {

TempDir::TempDir(std::string_view prefix) {
  static std::atomic<unsigned> made{0};
  // The pid and a count keep this process's folders apart; the random part
  // keeps apart a folder that a killed run left under a pid now reused.
  thread_local std::mt19937 random{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto name = std::string(prefix) + std::to_string(util::current_pid()) + "-" + std::to_string(made++) + "-" +
                std::to_string(random());
    auto candidate = std::filesystem::temp_directory_path() / name;
    if (std::filesystem::create_directory(candidate)) {
      path_ = std::move(candidate);
      return;
    }
  }
  throw std::runtime_error("no fresh temporary folder could be made");
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace velmora::fakes
