/*
 * Installs a Sink as the global logger for a CaptureLog's lifetime and reinstalls the previous
 * logger on destruction. Each record is stored under the mutex, then passed to a DiagLayer that
 * fills the Sink's own DiagState ring. Accessors return copies, so callers work without holding
 * the lock.
 */
#include "harness/capture_log.h"

#include "diag/ring.h"

namespace velmora::fakes {

struct CaptureLog::Sink : diag::Logger {
  bool enabled(diag::Level, std::string_view) const override { return true; }
  void write(const diag::Record& record) override {
    {
      std::lock_guard lock(mutex);
      records.push_back(record);
    }
    // Runs after the lock is released, so the layer never runs while the mutex is held.
    layer.on_record(record);
  }
  mutable std::mutex mutex;
  std::vector<diag::Record> records;
  diag::DiagState ring;
  // Declared after ring, so ring is already constructed when the layer binds to it.
  diag::DiagLayer layer{ring};
};

// The current logger is read before install replaces it, so the destructor can put it back.
CaptureLog::CaptureLog() : sink_(std::make_shared<Sink>()), previous_(diag::installed()) { diag::install(sink_); }

CaptureLog::~CaptureLog() { diag::install(previous_); }

std::vector<diag::Record> CaptureLog::records() const {
  std::lock_guard lock(sink_->mutex);
  return sink_->records;
}

std::vector<diag::Record> CaptureLog::find(const std::string& message) const {
  std::vector<diag::Record> out;
  for (auto& r : records()) {
    if (r.message == message) out.push_back(r);
  }
  return out;
}

std::vector<std::string> CaptureLog::ring_texts() const {
  std::vector<std::string> out;
  for (auto& entry : sink_->ring.oldest(diag::DiagState::kRingSize)) out.push_back(std::move(entry.text));
  return out;
}

std::string CaptureLog::field(const diag::Record& record, const std::string& name) {
  for (const auto& f : record.fields) {
    if (f.name == name) return diag::field_text(f.value);
  }
  return "";
}

}  // namespace velmora::fakes
