// For every input, taken as the bytes of "preferences.json": loading never
// fails nor crashes (defaults stand in for what does not read), and what it
// loads, written in the file's layout and loaded again, is the same.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "check.h"
#include "state/preferences.h"
#include "util/json.h"

namespace fs = std::filesystem;
using namespace velmora::state::preferences;

namespace {

const fs::path& scratch() {
  static const fs::path path = fs::temp_directory_path() / ("velmora-fuzz-preferences-" + std::to_string(getpid()) + ".json");
  return path;
}

void write(const char* data, std::size_t size) {
  std::ofstream out(scratch(), std::ios::binary | std::ios::trunc);
  out.write(data, static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  write(reinterpret_cast<const char*>(data), size);
  const auto loaded = load_preferences(scratch());
  auto text = encode_pretty(loaded);
  FUZZ_CHECK(static_cast<bool>(text));
  write(text->data(), text->size());
  FUZZ_CHECK(load_preferences(scratch()) == loaded);
  return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::atexit([] {
    std::error_code ignored;
    fs::remove(scratch(), ignored);
  });
  return 0;
}
