#pragma once
// Follows the operating system's changes of the machine's IP addresses and
// wakes the connectivity monitor once per added or removed network.
#include <array>
#include <compare>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "queue/handles.h"
#include "util/result.h"
#include "util/wake_notice.h"

namespace velmora::queue::network {

// An address with the prefix length of its netmask.
struct IpNetwork {
  bool v6 = false;
  std::array<std::uint8_t, 16> address{};  // IPv4 uses the first four bytes
  std::uint8_t prefix = 0;

  auto operator<=>(const IpNetwork&) const = default;
  bool same_address(const IpNetwork& other) const { return v6 == other.v6 && address == other.address; }
};

struct NetworkChange {
  enum class Kind { Added, Removed };
  Kind kind;
  IpNetwork network;
};

// Count of leading one bits of a netmask.
std::uint8_t prefix_length(const std::uint8_t* mask, std::size_t bytes);

// Brings `known` in line with the addresses just read: removals first (an
// address that is gone, whatever its prefix), then additions.
void diff_networks(std::set<IpNetwork>& known, const std::vector<IpNetwork>& read,
                   std::deque<NetworkChange>& pending);

// The operating system's side: change notifications and the address list.
class AddressWatch {
 public:
  virtual ~AddressWatch() = default;  // cancels the registration
  virtual util::Result<std::vector<IpNetwork>, std::string> read_addresses() = 0;
};

// Registers for notifications; on_change runs on a thread of the OS's choosing
// and must only record the change. Error: the OS's failure as text.
using AddressWatchFactory =
    std::function<util::Result<std::unique_ptr<AddressWatch>, std::string>(std::function<void()> on_change)>;

// The platform's watch.
util::Result<std::unique_ptr<AddressWatch>, std::string> register_address_watch(std::function<void()> on_change);

// The watcher task. It sleeps on `wake`, through which the OS's change
// notices reach it; closing `wake` ends it. It also ends when registering or
// reading fails, or when the monitor is gone. A pass that throws is logged
// and the watcher waits for the next change.
void run_watcher(std::weak_ptr<NetworkMonitorHandle> monitor, std::shared_ptr<util::WakeNotice> wake,
                 AddressWatchFactory factory = register_address_watch);

}  // namespace velmora::queue::network
