#pragma once
// Structured logging: level, target (a module path), message and named fields.
// Every module logs through these functions; the installed Logger decides
// what is kept and where it goes.
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error/error.h"

namespace velmora::diag {

enum class Level : std::uint8_t { Error, Warn, Info, Debug, Trace };

std::string_view level_name(Level level);  // "ERROR", "WARN", ...

using FieldValue = std::variant<std::string, std::int64_t, std::uint64_t, double, bool>;

struct Field {
  Field(std::string_view n, std::string_view v) : name(n), value(std::string(v)) {}
  Field(std::string_view n, const char* v) : name(n), value(std::string(v)) {}
  Field(std::string_view n, const std::string& v) : name(n), value(v) {}
  Field(std::string_view n, bool v) : name(n), value(v) {}
  Field(std::string_view n, double v) : name(n), value(v) {}
  template <std::signed_integral I>
  Field(std::string_view n, I v) : name(n), value(static_cast<std::int64_t>(v)) {}
  template <std::unsigned_integral U>
    requires(!std::same_as<U, bool>)
  Field(std::string_view n, U v) : name(n), value(static_cast<std::uint64_t>(v)) {}
  // Error codes are logged by their wire name (INTERNAL).
  Field(std::string_view n, error::ErrorCode v) : name(n), value(std::string(error::wire_name(v))) {}

  std::string name;
  FieldValue value;
};

// The field's value as text: strings bare, numbers and booleans as written.
std::string field_text(const FieldValue& value);

struct Record {
  Level level;
  std::string target;
  std::string message;
  std::vector<Field> fields;
  std::string module;  // the module that logged; empty when it is the target
};

// The target of user-facing diagnostic events ("app started", ...). Their
// producers log them with `event`, which names the module they come from.
inline constexpr std::string_view kDiagTarget = "velmora_diag";

class Logger {
 public:
  virtual ~Logger() = default;
  virtual bool enabled(Level level, std::string_view target) const = 0;
  virtual void write(const Record& record) = 0;
};

// The process-wide logger; until one is installed, warnings and errors go to stderr.
void install(std::shared_ptr<Logger> logger);
std::shared_ptr<Logger> installed();
// Installs the logging set-up's logger unless one was installed this way
// before; returns whether it took this one.
bool install_default(std::shared_ptr<Logger> logger);

void log(Level level, std::string_view target, std::string_view message,
         std::initializer_list<Field> fields = {});

inline void error(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  log(Level::Error, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  log(Level::Warn, target, message, fields);
}
inline void info(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  log(Level::Info, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  log(Level::Debug, target, message, fields);
}
inline void trace(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  log(Level::Trace, target, message, fields);
}

// A diagnostic event of `module` (such as "velmora_desktop_lib::shell"),
// logged with the target velmora_diag.
void event(Level level, std::string_view module, std::string_view message, std::initializer_list<Field> fields = {});

// One line per record: "LEVEL target: message field=value ...".
std::string format_line(const Record& record);

// Writes records at or above a level to stderr.
class ConsoleLogger : public Logger {
 public:
  explicit ConsoleLogger(Level max_level = Level::Warn) : max_level_(max_level) {}
  bool enabled(Level level, std::string_view) const override { return level <= max_level_; }
  void write(const Record& record) override;

 private:
  Level max_level_;
};

}  // namespace velmora::diag
