#pragma once
// The connectivity monitor: probes the web service's health endpoint, keeps
// the core::NetworkStatus and tells the rest of the program when it changes.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/clock.h"
#include "diag/http.h"
#include "queue/handles.h"
#include "core/events.h"
#include "util/wake_notice.h"

namespace velmora::queue::network {

using NetworkStatusListener = std::function<void(const core::NetworkStatus&)>;

// The listener set-up installs: when the service is back it wakes the
// upload worker first, then it always tells the tracker.
NetworkStatusListener status_listener(std::shared_ptr<UploaderHandle> uploads, NetworkStatusListener tracker);

struct MonitorTimings {
  std::chrono::milliseconds probe_timeout{3'000};
  std::chrono::milliseconds healthy_wait{15'000};
  std::chrono::milliseconds no_origin_wait{60'000};
  double backoff_unit_seconds = 1.0;  // scales the back-off, for tests
};

class NetworkMonitor : public NetworkMonitorHandle {
 public:
  NetworkMonitor(std::shared_ptr<diag::HttpClient> http, std::shared_ptr<core::EventSink> events,
                 std::shared_ptr<core::Clock> clock, MonitorTimings timings = {});

  core::NetworkStatus status() override;
  void set_api_origin(std::optional<std::string> origin) override;
  void wake() override;
  // Ends run_monitor: its current pass finishes, then it returns.
  void stop();

  // Replaces the listener; it is called with the listener lock held.
  void set_listener(std::optional<NetworkStatusListener> listener);

  // One probe and its consequences; returns the wait before the next pass.
  std::chrono::milliseconds run_once();
  // The wait between passes: true when woken (wake, a new origin) in time.
  bool wait_for_wake(std::chrono::milliseconds timeout) { return wake_.wait_for(timeout); }

 private:
  friend void run_monitor(std::shared_ptr<NetworkMonitor> monitor);

  std::shared_ptr<diag::HttpClient> http_;
  std::shared_ptr<core::EventSink> events_;
  std::shared_ptr<core::Clock> clock_;
  MonitorTimings timings_;
  std::mutex status_mutex_;
  core::NetworkStatus status_;
  std::mutex origin_mutex_;
  std::optional<std::string> origin_;
  // The origin's health address, worked out when the origin changes rather than every probe.
  std::optional<std::string> health_address_;
  std::mutex listener_mutex_;
  std::optional<NetworkStatusListener> listener_;
  util::WakeNotice wake_;
  std::uint32_t failures_ = 0;
};

// The health address on the origin of an API base URL: same scheme, host and
// port, path "/api/v1/health"; none when it is not an http(s) URL with a host.
std::optional<std::string> health_url(const std::string& api_base_url);

// Healthy: a 2xx answer whose body is a JSON object with "status": "ok".
bool is_healthy_answer(int status, const std::string& body);

// The wait after `failures` failed probes in a row (>= 1), given u in [0, 1):
// min(5 * 2^min(failures - 1, 16), 120) seconds times 0.5 * (1 + u).
double backoff_seconds(std::uint32_t failures, double u);

// A uniform draw in [0, 1) with 53-bit resolution from the current time.
double jitter_unit();

// The monitor task; returns once the monitor is stopped. A pass that throws
// is logged and followed by the long wait.
void run_monitor(std::shared_ptr<NetworkMonitor> monitor);

}  // namespace velmora::queue::network
