#pragma once
// A diagnostics ring for the sender's tests: entries with lasting seqs,
// auth and version set by the test, the ring's limit of 100 kept.
#include <deque>
#include <mutex>

#include "diag/sender.h"
#include "util/json.h"

namespace velmora::fakes {

class FakeReportSource : public diag::ReportSource {
 public:
  std::optional<core::CoreAuth> auth() override {
    std::lock_guard lock(mutex_);
    return auth_;
  }
  std::optional<std::string> app_version() override {
    std::lock_guard lock(mutex_);
    return version_;
  }
  bool allow_local_http() override { return allow_local_http_; }
  std::vector<diag::ReportEntry> oldest(std::size_t max) override {
    std::lock_guard lock(mutex_);
    return {ring_.begin(), ring_.begin() + static_cast<std::ptrdiff_t>(std::min(max, ring_.size()))};
  }
  void remove(const std::vector<std::uint64_t>& seqs) override {
    std::lock_guard lock(mutex_);
    std::erase_if(ring_, [&](const diag::ReportEntry& e) {
      return std::find(seqs.begin(), seqs.end(), e.seq) != seqs.end();
    });
  }

  void set_auth(std::optional<core::CoreAuth> auth) {
    std::lock_guard lock(mutex_);
    auth_ = std::move(auth);
  }
  void set_version(std::optional<std::string> version) {
    std::lock_guard lock(mutex_);
    version_ = std::move(version);
  }
  // Appends an entry; the oldest goes when the ring holds 100.
  std::uint64_t push(std::string text, std::string level = "warning", std::int64_t at = 0,
                     util::json context = util::json{{"os", "windows"}}) {
    std::lock_guard lock(mutex_);
    if (ring_.size() >= 100) ring_.pop_front();
    ring_.push_back({++next_seq_, at, std::move(level), std::move(text), std::move(context)});
    return next_seq_;
  }
  std::vector<std::string> texts() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& e : ring_) out.push_back(e.text);
    return out;
  }

  bool allow_local_http_ = true;

 private:
  std::mutex mutex_;
  std::optional<core::CoreAuth> auth_;
  std::optional<std::string> version_;
  std::deque<diag::ReportEntry> ring_;
  std::uint64_t next_seq_ = 0;
};

}  // namespace velmora::fakes
