/*
 * Holds the process-wide logger in a mutex-guarded slot and routes every log and event call
 * through it: the caller takes a copy of the logger, asks enabled, then hands write a Record.
 * Until something is installed, the slot holds a ConsoleLogger at its default WARN level. install
 * replaces the slot at any time, while install_default succeeds only once.
 */
#include "diag/log.h"

#include <array>
#include <cstdio>
#include <mutex>

#include <fmt/format.h>

namespace velmora::diag {
namespace {

std::mutex g_logger_mutex;
bool g_default_installed = false;
std::shared_ptr<Logger>& logger_slot() {
  // The slot is heap-allocated and never freed, so logging during static destruction still finds a
  // logger.
  static auto* slot = new std::shared_ptr<Logger>(std::make_shared<ConsoleLogger>());
  return *slot;
}

}  // namespace

std::string_view level_name(Level level) {
  static constexpr std::array<std::string_view, 5> names = {"ERROR", "WARN", "INFO", "DEBUG", "TRACE"};
  // at throws std::out_of_range for a value outside the five levels.
  return names.at(static_cast<std::size_t>(level));
}

std::string field_text(const FieldValue& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::string>) return v;
        else if constexpr (std::is_same_v<V, bool>) return v ? "true" : "false";
        else return fmt::format("{}", v);
      },
      value);
}

void install(std::shared_ptr<Logger> logger) {
  std::lock_guard lock(g_logger_mutex);
  logger_slot() = std::move(logger);
}

std::shared_ptr<Logger> installed() {
  std::lock_guard lock(g_logger_mutex);
  // Returns a copy, so a logger replaced meanwhile stays alive until its caller's write ends.
  return logger_slot();
}

bool install_default(std::shared_ptr<Logger> logger) {
  std::lock_guard lock(g_logger_mutex);
  if (g_default_installed) return false;
  g_default_installed = true;
  logger_slot() = std::move(logger);
  return true;
}

void event(Level level, std::string_view module, std::string_view message, std::initializer_list<Field> fields) {
  auto logger = installed();
  // enabled is asked with the velmora_diag target, not the module; the module only rides along in
  // the Record.
  if (!logger || !logger->enabled(level, kDiagTarget)) return;
  logger->write(Record{level, std::string(kDiagTarget), std::string(message), std::vector<Field>(fields),
                       std::string(module)});
}

void log(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
  auto logger = installed();
  if (!logger || !logger->enabled(level, target)) return;
  logger->write(Record{level, std::string(target), std::string(message), std::vector<Field>(fields)});
}

std::string format_line(const Record& record) {
  std::string line = fmt::format("{} {}: {}", level_name(record.level), record.target, record.message);
  for (const auto& f : record.fields) {
    line += fmt::format(" {}={}", f.name, field_text(f.value));
  }
  return line;
}

void ConsoleLogger::write(const Record& record) {
  std::string line = format_line(record) + "\n";
  std::fputs(line.c_str(), stderr);
}

}  // namespace velmora::diag
