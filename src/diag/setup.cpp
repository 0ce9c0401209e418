/*
 * Builds the process's LogStack logger. Each record that passes the filter is written as one
 * timestamped line to the console, optionally coloured, and without colour to velmora.log in a
 * private folder, then handed to the diagnostics ring's DiagLayer. init_logging fills the shared
 * DiagState, reads the environment and installs the stack through install_default, so only the
 * first set-up's stack becomes the logger.
 */
#include "diag/setup.h"

#include "util/civil.h"
#include "util/fs.h"
#include "util/text.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

namespace velmora::diag {
namespace {

std::int64_t system_now_us() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// RFC 3339 UTC time with microseconds.
std::string timestamp(std::int64_t us) {
  // Floor division for times before 1970: -1 µs gives secs -1 and frac 999999, then days -1 and
  // rem 86399, so 1969-12-31T23:59:59.999999Z.
  std::int64_t secs = us >= 0 ? us / 1'000'000 : (us - 999'999) / 1'000'000;
  auto frac = us - secs * 1'000'000;
  std::int64_t days = secs >= 0 ? secs / 86400 : (secs - 86399) / 86400;
  std::int64_t rem = secs - days * 86400;
  auto c = util::civil_from_days(days);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", c.year, c.month, c.day, rem / 3600, rem / 60 % 60,
                     rem % 60, frac);
}

std::string_view level_colour(Level level) {
  switch (level) {
    case Level::Error: return "\x1b[31m";
    case Level::Warn: return "\x1b[33m";
    case Level::Info: return "\x1b[32m";
    case Level::Debug: return "\x1b[34m";
    case Level::Trace: return "\x1b[35m";
  }
  return "";
}

constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kItalic = "\x1b[3m";
constexpr std::string_view kReset = "\x1b[0m";

}  // namespace

void rotate_log(const std::filesystem::path& file, std::uintmax_t limit) {
  std::error_code ec;
  auto size = std::filesystem::file_size(file, ec);
  // A missing or unreadable file is left alone, as is one at exactly the limit.
  if (ec || size <= limit) return;
  auto previous = file;
  previous += ".1";
  // Windows' rename does not replace: remove the older previous log first.
  std::filesystem::remove(previous, ec);
  std::filesystem::rename(file, previous, ec);
}

std::string console_line(const Record& record, std::int64_t now_us, bool colour) {
  // Right-aligned in five columns, so INFO becomes " INFO".
  std::string level = fmt::format("{:>5}", level_name(record.level));
  std::string line;
  if (colour) {
    line = fmt::format("{}{}{} {}{}{} {}{}:{} {}", kDim, timestamp(now_us), kReset, level_colour(record.level), level,
                       kReset, kDim, record.target, kReset, record.message);
  } else {
    line = fmt::format("{} {} {}: {}", timestamp(now_us), level, record.target, record.message);
  }
  for (const auto& f : record.fields) {
    // Only string values are quoted; numbers and booleans appear as field_text writes them.
    std::string value = std::holds_alternative<std::string>(f.value) ? util::debug_quote(std::get<std::string>(f.value))
                                                                      : field_text(f.value);
    if (colour) {
      line += fmt::format(" {}{}{}{}={}{}", kItalic, f.name, kReset, kDim, kReset, value);
    } else {
      line += fmt::format(" {}={}", f.name, value);
    }
  }
  return line;
}

LogStack::LogStack(Options o)
    : filter_(std::move(o.filter)), colour_(o.colour), console_(std::move(o.console)), now_ms_(std::move(o.now_ms)) {
  if (o.folder) {
    // If the folder or the file cannot be made private, the stack writes no file.
    if (util::make_private_folder(*o.folder)) {
      auto path = *o.folder / std::string(kLogFileName);
      // Rotation runs before the file is opened, so a run starts a fresh log only when the old one
      // passed the limit.
      rotate_log(path);
      // The log names what the user worked on: it is theirs alone.
      if (util::make_private_file(path)) file_.open(path, std::ios::out | std::ios::app | std::ios::binary);
    }
  }
  // An empty now_ms_ makes the layer use the system clock as well.
  if (o.diag) layer_.emplace(*o.diag, now_ms_);
}

bool LogStack::enabled(Level level, std::string_view target) const { return filter_.enabled(level, target); }

void LogStack::write(const Record& record) {
  // An injected clock counts milliseconds, so its timestamps end in three zeros.
  std::int64_t now_us = now_ms_ ? now_ms_() * 1000 : system_now_us();
  {
    std::lock_guard lock(out_mutex_);
    if (console_) console_(console_line(record, now_us, colour_) + "\n");
    if (file_.is_open()) {
      file_ << console_line(record, now_us, false) << '\n';
      file_.flush();
    }
  }
  // The ring is fed outside out_mutex_; DiagState takes its own locks.
  if (layer_) layer_->on_record(record);
}

void init_logging(std::optional<std::filesystem::path> folder, std::string app_version, bool allow_local_http) {
  auto& diag = state();
  diag.set_app_version(std::move(app_version));
  // Stored before the install, so they take effect even when an earlier logger stays; only the
  // first version is kept.
  diag.allow_local_http = allow_local_http;

  const char* no_color = std::getenv("NO_COLOR");
  LogStack::Options options;
  options.filter = Filter::from_variable(std::getenv(kFilterVariable));
  // NO_COLOR set to an empty string keeps colour on.
  options.colour = !(no_color && *no_color);
  options.console = [](std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  };
  options.folder = std::move(folder);
  options.diag = &diag;
  // An earlier set-up's logger stays; this one is dropped.
  install_default(std::make_shared<LogStack>(std::move(options)));
}

}  // namespace velmora::diag
