/*
 * Probes the service's health endpoint and keeps the online status. set_api_origin derives the
 * health address once per origin change and wakes the loop; run_monitor calls run_once repeatedly,
 * which probes, updates the status under its mutex, emits any change and calls the listener, then
 * returns the wait before the next pass. Failed probes lengthen that wait by exponential back-off,
 * with jitter taken from a SipHash of the clock.
 */
#include "queue/network.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>

#include "diag/guard.h"
#include "diag/log.h"
#include "util/json.h"
#include "util/saturating.h"
#include "util/url.h"

namespace velmora::queue::network {
namespace {

constexpr std::string_view kTarget = "velmora_desktop_lib::queue::network";

std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// SipHash-1-3 of one 64-bit word.
std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::uint64_t word) {
  std::uint64_t v0 = k0 ^ 0x736f6d6570736575ULL, v1 = k1 ^ 0x646f72616e646f6dULL;
  std::uint64_t v2 = k0 ^ 0x6c7967656e657261ULL, v3 = k1 ^ 0x7465646279746573ULL;
  auto round = [&] {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  };
  auto absorb = [&](std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  };
  // One round per message block, then three rounds after v2 ^= 0xff, give the 1 and the 3 of
  // SipHash-1-3.
  absorb(word);
  absorb(std::uint64_t{8} << 56);  // the length (8 bytes) in the last block
  v2 ^= 0xff;
  round();
  round();
  round();
  return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace

std::optional<std::string> health_url(const std::string& api_base_url) {
  auto url = util::parse_url(api_base_url);
  if (!url || (url->scheme != "http" && url->scheme != "https") || !url->host || url->host->empty()) {
    return std::nullopt;
  }
  // Only the origin is kept, so any path or query of the base URL is dropped.
  return url->origin() + "/api/v1/health";
}

bool is_healthy_answer(int status, const std::string& body) {
  if (status < 200 || status > 299) return false;
  // With exceptions off, a malformed body gives a discarded value instead of throwing, so it
  // counts as unhealthy.
  auto value = util::json::parse(body, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return false;
  auto it = value.find("status");
  return it != value.end() && it->is_string() && it->get<std::string>() == "ok";
}

double backoff_seconds(std::uint32_t failures, double u) {
  // For 3 failures, e is 2 and base 20; with u 0.5 the wait is 20 * 0.5 * 1.5 = 15 seconds. From 6
  // failures on, 5 * 32 = 160 is capped at 120, so waits lie in [60, 120).
  std::uint32_t e = std::min<std::uint32_t>(failures - 1, 16);
  double base = std::min(5.0 * std::ldexp(1.0, static_cast<int>(e)), 120.0);
  return base * 0.5 * (1.0 + u);
}

double jitter_unit() {
  // The two keys are drawn once per process on the first call; the function-local static is
  // initialised once even under concurrent calls.
  static const auto keys = [] {
    std::random_device rd;
    auto draw = [&] { return (std::uint64_t{rd()} << 32) | rd(); };
    return std::pair{draw(), draw()};
  }();
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  auto hash = siphash13(keys.first, keys.second, static_cast<std::uint64_t>(nanos));
  // The top 53 bits of the hash fit a double's mantissa exactly, so the quotient lies in [0, 1).
  return static_cast<double>(hash >> 11) / 9007199254740992.0;  // 2^53
}

NetworkStatusListener status_listener(std::shared_ptr<UploaderHandle> uploads, NetworkStatusListener tracker) {
  return [uploads = std::move(uploads), tracker = std::move(tracker)](const core::NetworkStatus& status) {
    if (status.online) uploads->wake();
    tracker(status);
  };
}

NetworkMonitor::NetworkMonitor(std::shared_ptr<diag::HttpClient> http, std::shared_ptr<core::EventSink> events,
                               std::shared_ptr<core::Clock> clock, MonitorTimings timings)
    : http_(std::move(http)), events_(std::move(events)), clock_(std::move(clock)), timings_(timings) {}

core::NetworkStatus NetworkMonitor::status() {
  std::lock_guard lock(status_mutex_);
  return status_;
}

void NetworkMonitor::set_api_origin(std::optional<std::string> origin) {
  if (!origin) return;
  bool changed;
  {
    std::lock_guard lock(origin_mutex_);
    // An unchanged origin neither recomputes the address nor wakes the loop, and the notice goes
    // out only after the lock is released.
    changed = !origin_ || *origin_ != *origin;
    if (changed) health_address_ = health_url(*origin);
    origin_ = std::move(origin);
  }
  if (changed) wake_.notify();
}

void NetworkMonitor::wake() { wake_.notify(); }

void NetworkMonitor::stop() { wake_.close(); }

void NetworkMonitor::set_listener(std::optional<NetworkStatusListener> listener) {
  std::lock_guard lock(listener_mutex_);
  listener_ = std::move(listener);
}

std::chrono::milliseconds NetworkMonitor::run_once() {
  std::optional<std::string> address;
  {
    std::lock_guard lock(origin_mutex_);
    // Copied under the lock so the probe itself runs without holding origin_mutex_.
    address = health_address_;
  }
  if (!address) return timings_.no_origin_wait;

  diag::HttpRequest request;
  request.method = "GET";
  request.url = *address;
  request.headers.push_back({"Accept", "application/json"});
  request.timeout = timings_.probe_timeout;
  bool healthy = false;
  auto answer = http_->send(request);
  if (!answer) {
    diag::debug(kTarget, "health check failed",
                {{"timeout", answer.error().kind == diag::TransportErrorKind::Timeout},
                 {"connect", answer.error().kind == diag::TransportErrorKind::Connect}});
  } else if (answer->status < 200 || answer->status > 299) {
    diag::debug(kTarget, "health check answered an error", {{"status", answer->status}});
  } else {
    healthy = is_healthy_answer(answer->status, answer->body);
  }

  auto now = clock_->now_ms();
  core::NetworkStatus copy;
  bool changed;
  {
    std::lock_guard lock(status_mutex_);
    changed = status_.online != healthy;
    status_.online = healthy;
    // last_online_at advances on every healthy probe, not only on a change, and the copy lets the
    // event and the listener run without status_mutex_.
    if (healthy) status_.last_online_at = now;
    copy = status_;
  }
  if (changed) {
    diag::info(kTarget, "connectivity changed", {{"online", healthy}});
    events_->emit(copy);
    // The listener takes the Engine mutex: listener lock first, then Engine.
    std::lock_guard lock(listener_mutex_);
    if (listener_) (*listener_)(copy);
  }

  if (healthy) {
    failures_ = 0;
    return timings_.healthy_wait;
  }
  // Saturating keeps the count from wrapping back to 0, which backoff_seconds does not accept.
  failures_ = util::saturating_add(failures_, 1u);
  double seconds = backoff_seconds(failures_, jitter_unit()) * timings_.backoff_unit_seconds;
  // Truncated to whole milliseconds: 15 seconds with unit 1.0 gives 15000 ms.
  return std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000.0));
}

void run_monitor(std::shared_ptr<NetworkMonitor> monitor) {
  while (!monitor->wake_.closed()) {
    // This default stays in place when run_once throws, so a failed pass is followed by the
    // no-origin wait.
    auto wait = monitor->timings_.no_origin_wait;
    diag::guarded(kTarget, "connectivity monitor", [&] { wait = monitor->run_once(); });
    monitor->wait_for_wake(wait);
  }
}

}  // namespace velmora::queue::network
