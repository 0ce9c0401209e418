#pragma once
// The diagnostics sender: every minute, the oldest entries of the
// diagnostics ring go to the signed-in organisation's web service, and
// leave the ring once the service has taken them.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/auth.h"
#include "diag/http.h"
#include "util/json.h"
#include "util/wake_notice.h"

namespace velmora::diag {

// One ring entry as the sender sees it. seq names the entry for good, so
// that exactly the sent ones are removed, however the ring moved meanwhile.
struct ReportEntry {
  std::uint64_t seq = 0;
  std::int64_t at = 0;      // ms since 1970
  std::string level;        // "error" or "warning"
  std::string text;
  util::json context = util::json::object();
};

// What the sender reads of the process's diagnostics state. Each call
// takes the lock it needs and holds it only for the call.
class ReportSource {
 public:
  virtual ~ReportSource() = default;
  virtual std::optional<core::CoreAuth> auth() = 0;
  virtual std::optional<std::string> app_version() = 0;
  virtual bool allow_local_http() = 0;
  // Copies of at most max entries, oldest first.
  virtual std::vector<ReportEntry> oldest(std::size_t max) = 0;
  // Removes the entries with these seqs that are still in the ring.
  virtual void remove(const std::vector<std::uint64_t>& seqs) = 0;
};

class DiagState;

// The process's diagnostics ring as the sender reads it.
class RingReportSource : public ReportSource {
 public:
  explicit RingReportSource(DiagState& state) : state_(state) {}
  std::optional<core::CoreAuth> auth() override;
  std::optional<std::string> app_version() override;
  bool allow_local_http() override;
  std::vector<ReportEntry> oldest(std::size_t max) override;
  void remove(const std::vector<std::uint64_t>& seqs) override;

 private:
  DiagState& state_;
};

struct SenderOptions {
  std::chrono::milliseconds period{60'000};
  std::size_t max_entries = 20;
  std::chrono::milliseconds request_timeout{30'000};
  std::function<error::BridgeResult<std::shared_ptr<HttpClient>>()> make_client = http_client;
};

// {"reports":[...]} with every object's keys in ascending byte order.
std::string report_body(const std::vector<ReportEntry>& entries, const std::optional<std::string>& app_version);

// Whether an answer with this status means the service took the entries.
bool report_taken(int status);

// One pass: auth, copy, address, send, remove on a taking answer.
void send_reports(HttpClient& client, ReportSource& source, const SenderOptions& options);

// The diagnostics task: builds its client (ends at once when it cannot),
// then waits a period and sends, until `stop` is closed. A pass that throws
// is logged and the task goes on.
void run_sender(ReportSource& source, SenderOptions options, util::WakeNotice& stop);

}  // namespace velmora::diag
