/*
 * Watches addresses on Linux through a netlink route socket subscribed to IPv4 and IPv6 address
 * changes, read by a thread that calls on_change after each batch of messages, while getifaddrs
 * supplies the address list itself. An eventfd stops the thread: the destructor signals it, joins,
 * then closes both descriptors, so the thread never polls a closed one.
 */
#include <errno.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "queue/network_watch.h"
#include "util/json.h"

namespace velmora::queue::network {
namespace {

std::string os_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// rtnetlink address groups, read on a thread of our own that stands in for
// the OS callback thread; an eventfd ends it.
class NetlinkWatch : public AddressWatch {
 public:
  // sock_ and stop_fd_ are declared before thread_, so both are set before the thread starts
  // listening.
  NetlinkWatch(int sock, int stop_fd, std::function<void()> on_change)
      : sock_(sock), stop_fd_(stop_fd), thread_([this, cb = std::move(on_change)] { listen(cb); }) {}

  ~NetlinkWatch() override {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = write(stop_fd_, &one, sizeof one);
    thread_.join();
    close(sock_);
    close(stop_fd_);
  }

  util::Result<std::vector<IpNetwork>, std::string> read_addresses() override {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return util::Err{os_error("getifaddrs")};
    std::vector<IpNetwork> out;
    for (auto* a = list; a; a = a->ifa_next) {
      // Some entries carry no address; families other than IPv4 and IPv6 are skipped below.
      if (!a->ifa_addr) continue;
      IpNetwork n;
      if (a->ifa_addr->sa_family == AF_INET) {
        auto* in = reinterpret_cast<sockaddr_in*>(a->ifa_addr);
        std::memcpy(n.address.data(), &in->sin_addr, 4);
        // Without a netmask the prefix stays 0.
        if (a->ifa_netmask) {
          n.prefix = prefix_length(
              reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<sockaddr_in*>(a->ifa_netmask)->sin_addr), 4);
        }
      } else if (a->ifa_addr->sa_family == AF_INET6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(a->ifa_addr);
        if (IN6_IS_ADDR_MULTICAST(&in6->sin6_addr)) continue;
        n.v6 = true;
        std::memcpy(n.address.data(), &in6->sin6_addr, 16);
        if (a->ifa_netmask) {
          n.prefix = prefix_length(
              reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<sockaddr_in6*>(a->ifa_netmask)->sin6_addr), 16);
        }
      } else {
        continue;
      }
      out.push_back(n);
    }
    freeifaddrs(list);
    return out;
  }

 private:
  void listen(const std::function<void()>& on_change) {
    pollfd fds[2] = {{sock_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    alignas(nlmsghdr) char buf[8192];
    for (;;) {
      // Waits with no timeout on both descriptors; any poll error other than EINTR ends the thread
      // without a report.
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Any event on the eventfd, such as the destructor's write, ends the thread before the
      // socket is read again.
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      // Drain what is queued; one notice per batch is enough to re-read.
      while (recv(sock_, buf, sizeof buf, MSG_DONTWAIT) > 0) {
      }
      on_change();
    }
  }

  int sock_;
  int stop_fd_;
  std::thread thread_;
};

}  // namespace

util::Result<std::unique_ptr<AddressWatch>, std::string> register_address_watch(std::function<void()> on_change) {
  int sock = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (sock < 0) return util::Err{os_error("netlink socket")};
  sockaddr_nl addr{};
  addr.nl_family = AF_NETLINK;
  // Binding with these groups subscribes the socket to address additions and removals of both
  // families; nl_pid 0 lets the kernel choose the port id.
  addr.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
  if (bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // The message is built before close can change errno.
    auto e = os_error("netlink bind");
    close(sock);
    return util::Err{e};
  }
  int stop_fd = eventfd(0, EFD_CLOEXEC);
  if (stop_fd < 0) {
    auto e = os_error("eventfd");
    close(sock);
    return util::Err{e};
  }
  return std::unique_ptr<AddressWatch>(std::make_unique<NetlinkWatch>(sock, stop_fd, std::move(on_change)));
}

}  // namespace velmora::queue::network
