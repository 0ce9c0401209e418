/*
 * Turns address lists read from the operating system into one wake of the connectivity monitor per
 * added or removed network. run_watcher registers through the factory, then on each pass either
 * delivers one queued change, sleeps until a notice arrives, or, when the callback has flagged a
 * change, reads the addresses and diffs them against the known set.
 */
#include "queue/network_watch.h"

#include <atomic>
#include <optional>

#include "diag/guard.h"
#include "diag/log.h"
#include "util/wake_notice.h"
#include "util/json.h"

namespace velmora::queue::network {
namespace {

constexpr std::string_view kTarget = "velmora_desktop_lib::queue::network";

}  // namespace

// Stops at the first zero bit: mask bytes 0xff, 0xff, 0xf0, 0x00 give 8 + 8 + 4 = 20.
std::uint8_t prefix_length(const std::uint8_t* mask, std::size_t bytes) {
  std::uint8_t bits = 0;
  for (std::size_t i = 0; i < bytes; ++i) {
    for (int b = 7; b >= 0; --b) {
      if (!(mask[i] & (1u << b))) return bits;
      ++bits;
    }
  }
  return bits;
}

void diff_networks(std::set<IpNetwork>& known, const std::vector<IpNetwork>& read,
                   std::deque<NetworkChange>& pending) {
  for (auto it = known.begin(); it != known.end();) {
    bool still_there = false;
    // Matched by address alone, so an address whose prefix changed is not reported as removed.
    for (const auto& r : read) still_there = still_there || r.same_address(*it);
    if (still_there) {
      ++it;
      continue;
    }
    pending.push_back({NetworkChange::Kind::Removed, *it});
    it = known.erase(it);
  }
  for (const auto& r : read) {
    if (known.insert(r).second) pending.push_back({NetworkChange::Kind::Added, r});
  }
}

void run_watcher(std::weak_ptr<NetworkMonitorHandle> monitor, std::shared_ptr<util::WakeNotice> wake,
                 AddressWatchFactory factory) {
  // Shared with the OS callback, which may outlive this frame by a moment.
  struct Signal {
    // Starts true so the first pass reads the addresses and reports each one as added.
    std::atomic<bool> changed{true};
    std::shared_ptr<util::WakeNotice> waker;
  };
  auto signal = std::make_shared<Signal>();
  signal->waker = std::move(wake);
  std::optional<util::Result<std::unique_ptr<AddressWatch>, std::string>> watch;
  diag::guarded(kTarget, "network watcher", [&] {
    watch = factory([signal] {
      signal->changed = true;
      signal->waker->notify();
    });
  });
  if (!watch) return;
  if (!*watch) {
    diag::warn(kTarget, "no OS network-change events; polling only", {{"error", watch->error()}});
    return;
  }
  std::set<IpNetwork> known;
  std::deque<NetworkChange> pending;
  while (!signal->waker->closed()) {
    bool ended = false;
    bool went_on = diag::guarded(kTarget, "network watcher", [&] {
      if (!pending.empty()) {
        pending.pop_front();
        // The monitor is held only weakly; once it is gone, the watcher ends.
        auto m = monitor.lock();
        if (!m) {
          ended = true;
          return;
        }
        m->wake();
        return;
      }
      // Cleared before reading, so a notice that arrives during the read sets it again and forces
      // another read.
      if (!signal->changed.exchange(false)) {
        signal->waker->wait();
        return;
      }
      auto read = (**watch)->read_addresses();
      if (!read) {
        if (!monitor.expired()) {
          diag::warn(kTarget, "OS network-change events stopped; polling only", {{"error", read.error()}});
        }
        ended = true;
        return;
      }
      diff_networks(known, *read, pending);
    });
    if (ended) return;
    if (!went_on) signal->waker->wait();
  }
}

}  // namespace velmora::queue::network
