#include "diag/sender.h"

#include "diag/guard.h"
#include "diag/log.h"
#include "diag/ring.h"
#include "util/civil.h"
#include "util/json.h"

namespace velmora::diag {

namespace {

constexpr const char* kTarget = "velmora_desktop_lib::diag";

}  // namespace

std::string report_body(const std::vector<ReportEntry>& entries, const std::optional<std::string>& app_version) {
  util::json reports = util::json::array();
  for (const auto& e : entries) {
    util::json r = util::json::object();  // keys kept in ascending byte order
    r["appVersion"] = app_version ? *app_version : "0.0.0";
    if (e.context.is_object() && !e.context.empty()) r["context"] = e.context;
    r["level"] = e.level;
    r["message"] = e.text;
    r["occurredAt"] = util::iso_time(e.at);
    reports.push_back(std::move(r));
  }
  util::json body = util::json::object();
  body["reports"] = std::move(reports);
  // Ring texts are cut at character boundaries, but a record may carry bytes
  // that are not UTF-8: replace them rather than lose the report.
  return body.dump(-1, ' ', false, util::json::error_handler_t::replace);
}

bool report_taken(int status) { return status != 401 && status != 429 && status < 500; }

void send_reports(HttpClient& client, ReportSource& source, const SenderOptions& options) {
  auto auth = source.auth();
  if (!auth) return;
  auto entries = source.oldest(options.max_entries);
  if (entries.empty()) return;
  auto url = core::api_address(auth->api_base_url, {"organisations", auth->organisation_id, "desktop", "errors"},
                                      source.allow_local_http());
  if (!url) return;

  HttpRequest request;
  request.method = "POST";
  request.url = url.value();
  bearer(request, auth->access_token);
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = report_body(entries, source.app_version());
  request.timeout = options.request_timeout;

  auto answer = client.send(request);
  if (!answer) {
    debug(kTarget, "diagnostics not sent (network)");
    return;
  }
  debug(kTarget, "diagnostics sent", {{"status", answer->status}, {"count", entries.size()}});
  if (!report_taken(answer->status)) return;
  // Exactly the entries sent leave the ring: ones that arrived meanwhile
  // stay, and ones the ring already dropped are not "replaced" by others.
  std::vector<std::uint64_t> seqs;
  seqs.reserve(entries.size());
  for (const auto& e : entries) seqs.push_back(e.seq);
  source.remove(seqs);
}

void run_sender(ReportSource& source, SenderOptions options, util::WakeNotice& stop) {
  std::shared_ptr<HttpClient> client;
  guarded(kTarget, "diagnostics sender", [&] {
    if (auto made = options.make_client()) client = made.value();
  });
  if (!client) return;
  // Only closing the notice ends a wait early: nothing else wakes the sender.
  while (!stop.closed()) {
    stop.wait_for(options.period);
    if (stop.closed()) break;
    guarded(kTarget, "diagnostics sender", [&] { send_reports(*client, source, options); });
  }
}

std::optional<core::CoreAuth> RingReportSource::auth() { return state_.auth(); }

std::optional<std::string> RingReportSource::app_version() { return state_.app_version(); }

bool RingReportSource::allow_local_http() { return state_.allow_local_http.load(); }

std::vector<ReportEntry> RingReportSource::oldest(std::size_t max) {
  std::vector<ReportEntry> out;
  for (auto& [number, entry] : state_.oldest_numbered(max)) {
    out.push_back(ReportEntry{number, entry.at, std::move(entry.level), std::move(entry.text), std::move(entry.context)});
  }
  return out;
}

void RingReportSource::remove(const std::vector<std::uint64_t>& seqs) { state_.remove(seqs); }

}  // namespace velmora::diag
