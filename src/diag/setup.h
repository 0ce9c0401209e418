#pragma once
// The log set-up run first thing at start: filter, console, "velmora.log"
// (rotated at start when above 5 MiB) and the diagnostics ring.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "diag/filter.h"
#include "diag/log.h"
#include "diag/ring.h"

namespace velmora::diag {

inline constexpr std::string_view kLogFileName = "velmora.log";
inline constexpr std::uintmax_t kRotateAboveBytes = 5 * 1024 * 1024;

// Moves `file` to "{file}.1" when it holds more than `limit` bytes,
// replacing an older one. Failures are ignored.
void rotate_log(const std::filesystem::path& file, std::uintmax_t limit = kRotateAboveBytes);

// "2026-01-02T03:04:05.123456Z  INFO target: message name=value", with ANSI
// colours when asked; string values quoted.
std::string console_line(const Record& record, std::int64_t now_us, bool colour);

class LogStack : public Logger {
 public:
  using Writer = std::function<void(std::string_view)>;

  struct Options {
    Filter filter = *Filter::parse(kDefaultFilter);
    bool colour = false;
    Writer console;                               // none: no console output
    std::optional<std::filesystem::path> folder;  // none: no file output
    DiagState* diag = nullptr;                    // none: no ring
    std::function<std::int64_t()> now_ms;         // none: the system clock
  };

  explicit LogStack(Options options);

  bool enabled(Level level, std::string_view target) const override;
  void write(const Record& record) override;
  bool has_file() const { return file_.is_open(); }

 private:
  Filter filter_;
  bool colour_;
  Writer console_;
  std::ofstream file_;
  std::mutex out_mutex_;  // one line at a time on the console and in the file
  std::optional<DiagLayer> layer_;
  std::function<std::int64_t()> now_ms_;
};

// Set-up's call: the variables VELMORA_LOG and NO_COLOR, the process's DiagState,
// installed once as the process-wide logger.
void init_logging(std::optional<std::filesystem::path> folder, std::string app_version, bool allow_local_http);

}  // namespace velmora::diag
