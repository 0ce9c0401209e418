#pragma once
// The ring of recent diagnostics that the diagnostics sender reports, and the
// process-wide state it shares with the sender.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/auth.h"
#include "diag/log.h"
#include "util/json.h"

namespace velmora::diag {

struct DiagEntry {
  std::string text;      // "{prefix}{module}: {message}", at most 1000 bytes
  std::string level;     // "error" or "warning"
  util::json context;    // the record's fields and "os", keys in byte order
  std::int64_t at = 0;   // ms since 1970

  bool operator==(const DiagEntry&) const = default;
};

class DiagState {
 public:
  static constexpr std::size_t kRingSize = 100;
  // velmora_diag records below WARN kept per run.
  static constexpr std::uint32_t kMaxNotes = 60;

  // Only the first call stores a version.
  void set_app_version(std::string version);
  std::optional<std::string> app_version() const;

  void push(DiagEntry entry);
  std::vector<DiagEntry> oldest(std::size_t n) const;
  void remove_oldest(std::size_t n);
  std::size_t size() const;

  void set_auth(std::optional<core::CoreAuth> auth);
  std::optional<core::CoreAuth> auth() const;

  std::atomic<std::uint32_t> kept_notes{0};
  std::atomic<bool> allow_local_http{false};
  std::atomic<bool> sender_started{false};

 private:
  mutable std::mutex version_mutex_;
  std::optional<std::string> app_version_;
  mutable std::mutex ring_mutex_;
  std::deque<DiagEntry> ring_;
  mutable std::mutex auth_mutex_;
  std::optional<core::CoreAuth> auth_;
};

// The process's state, created on first use and never freed.
DiagState& state();

// Hands the diagnostics sender the current auth context (none when signed out).
void set_auth(std::optional<core::CoreAuth> auth);

enum class Keep : std::uint8_t { No, Yes, Note };  // Note: kept with "diag: ", counted

Keep keep_decision(Level level, std::string_view target);

// "windows" or "linux": the "os" of every entry.
std::string_view os_name();

// Copies kept records into a ring.
class DiagLayer {
 public:
  explicit DiagLayer(DiagState& state, std::function<std::int64_t()> now_ms = {});
  void on_record(const Record& record);

 private:
  DiagState& state_;
  std::function<std::int64_t()> now_ms_;
};

}  // namespace velmora::diag
