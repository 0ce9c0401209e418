/*
 * Turns kept log records into bounded diagnostic entries and holds them, with the app version and
 * auth context, in one process-wide DiagState that the sender reads. DiagLayer asks keep_decision,
 * builds the entry's text and JSON context, and pushes it. push numbers each entry and drops the
 * oldest once the ring holds kRingSize, and remove deletes by those numbers, so entries pushed
 * since a read stay. Each piece of state has its own mutex.
 */
#include "diag/ring.h"

#include <algorithm>

#include <chrono>

#include "util/text.h"
#include "util/json.h"

namespace velmora::diag {
namespace {

constexpr std::size_t kMaxTextBytes = 1000;
constexpr std::size_t kMaxValueBytes = 300;
constexpr std::string_view kLibPrefix = "velmora_desktop_lib::";

std::int64_t system_now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Floating-point values keep a decimal point, as their debug form does ("1.0").
std::string debug_float(double v) {
  std::string out = field_text(v);
  // fmt writes 1.0 as "1", which becomes "1.0"; "1.5", "1e+20", "inf" and "nan" already hold one
  // of these characters and stay as they are.
  if (out.find_first_of(".eEn") == std::string::npos) out += ".0";
  return out;
}

util::json context_value(const FieldValue& value) {
  return std::visit(
      [](const auto& v) -> util::json {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::string>) return util::truncate_bytes(v, kMaxValueBytes);
        else if constexpr (std::is_same_v<V, double>) return util::truncate_bytes(debug_float(v), kMaxValueBytes);
        else return v;
      },
      value);
}

}  // namespace

void DiagState::set_app_version(std::string version) {
  std::lock_guard lock(version_mutex_);
  if (!app_version_) app_version_ = std::move(version);
}

std::optional<std::string> DiagState::app_version() const {
  std::lock_guard lock(version_mutex_);
  return app_version_;
}

void DiagState::push(DiagEntry entry) {
  std::lock_guard lock(ring_mutex_);
  if (ring_.size() >= kRingSize) ring_.pop_front();
  // Numbers come from a counter that only grows, so a number names one entry even after earlier
  // ones were dropped.
  ring_.emplace_back(next_number_++, std::move(entry));
}

std::vector<DiagEntry> DiagState::oldest(std::size_t n) const {
  std::vector<DiagEntry> out;
  for (auto& [number, entry] : oldest_numbered(n)) out.push_back(std::move(entry));
  return out;
}

std::vector<std::pair<std::uint64_t, DiagEntry>> DiagState::oldest_numbered(std::size_t n) const {
  std::lock_guard lock(ring_mutex_);
  n = std::min(n, ring_.size());
  return {ring_.begin(), ring_.begin() + static_cast<std::ptrdiff_t>(n)};
}

void DiagState::remove(const std::vector<std::uint64_t>& numbers) {
  std::lock_guard lock(ring_mutex_);
  std::erase_if(ring_, [&](const auto& item) {
    // Numbers no longer in the ring are ignored; each entry is checked against the whole list.
    return std::find(numbers.begin(), numbers.end(), item.first) != numbers.end();
  });
}

std::size_t DiagState::size() const {
  std::lock_guard lock(ring_mutex_);
  return ring_.size();
}

void DiagState::set_auth(std::optional<core::CoreAuth> auth) {
  std::optional<core::CoreAuth> dropped;
  {
    std::lock_guard lock(auth_mutex_);
    // The old auth is moved into dropped and destroyed only after the lock is released.
    dropped = std::exchange(auth_, std::move(auth));
  }
}

std::optional<core::CoreAuth> DiagState::auth() const {
  std::lock_guard lock(auth_mutex_);
  return auth_;
}

DiagState& state() {
  static auto* s = new DiagState;
  return *s;
}

void set_auth(std::optional<core::CoreAuth> auth) { state().set_auth(std::move(auth)); }

Keep keep_decision(Level level, std::string_view target) {
  // velmora_diag events at ERROR or WARN are kept as they are; lower ones, such as an INFO "app
  // started", become notes.
  if (target == kDiagTarget) return level == Level::Error || level == Level::Warn ? Keep::Yes : Keep::Note;
  // The diagnostics module's own records would report themselves.
  if (target.starts_with("velmora_desktop_lib::diag")) return Keep::No;
  if (level == Level::Error) return Keep::Yes;
  // Other warnings count only from the app's own modules: a WARN with the target "reqwest" gives
  // No.
  if (level == Level::Warn && target.starts_with("velmora_desktop_lib")) return Keep::Yes;
  return Keep::No;
}

std::string_view os_name() {
#ifdef _WIN32
  return "windows";
#else
  return "linux";
#endif
}

DiagLayer::DiagLayer(DiagState& state, std::function<std::int64_t()> now_ms)
    : state_(state), now_ms_(now_ms ? std::move(now_ms) : system_now_ms) {}

void DiagLayer::on_record(const Record& record) {
  Keep keep = keep_decision(record.level, record.target);
  if (keep == Keep::No) return;

  std::string message = record.message;
  util::json context = util::json::object();
  for (const auto& f : record.fields) {
    if (f.name == "message") {
      message = field_text(f.value);
      continue;
    }
    context[f.name] = context_value(f.value);
  }
  // Written after the fields, so a field named os is overwritten.
  context["os"] = os_name();

  std::string_view module = record.module.empty() ? std::string_view(record.target) : std::string_view(record.module);
  if (module.starts_with(kLibPrefix)) module.remove_prefix(kLibPrefix.size());
  // event(Info, "velmora_desktop_lib::shell", "app started") gives the text "diag: shell: app
  // started".
  std::string text = std::string(keep == Keep::Note ? "diag: " : "") + std::string(module) + ": " + message;

  // Any level but ERROR, notes included, is stored as "warning"; a clock reading before 1970 gives
  // 0.
  DiagEntry entry{util::truncate_bytes(text, kMaxTextBytes), record.level == Level::Error ? "error" : "warning",
                  std::move(context), std::max<std::int64_t>(0, now_ms_())};
  // fetch_add returns the count before this note, so the first 60 notes are kept and every later
  // one is dropped, though still counted.
  if (keep == Keep::Note && state_.kept_notes.fetch_add(1) >= DiagState::kMaxNotes) return;
  state_.push(std::move(entry));
}

}  // namespace velmora::diag
