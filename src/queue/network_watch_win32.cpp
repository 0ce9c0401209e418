/*
 * Watches addresses on Windows: NotifyIpInterfaceChange reports interface changes through
 * on_interface_change, and GetAdaptersAddresses supplies the unicast addresses with their on-link
 * prefix lengths. IpHelperWatch owns the callback context and frees it only after its destructor
 * cancels the notification, so the OS never calls through a freed pointer.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <netioapi.h>
#include <windows.h>

#include <cstring>
#include <memory>
#include <vector>

#include "queue/network_watch.h"

namespace velmora::queue::network {
namespace {

// The code appears as a decimal number after the name of the failed call.
std::string win_error(const char* what, unsigned long code) { return std::string(what) + " failed with " + std::to_string(code); }

struct CallbackContext {
  std::function<void()> on_change;
};

void CALLBACK on_interface_change(PVOID context, PMIB_IPINTERFACE_ROW, MIB_NOTIFICATION_TYPE) {
  // The interface row and notification type are ignored: any change only prompts a fresh read.
  static_cast<CallbackContext*>(context)->on_change();
}

class IpHelperWatch : public AddressWatch {
 public:
  IpHelperWatch(HANDLE handle, std::unique_ptr<CallbackContext> context)
      : handle_(handle), context_(std::move(context)) {}
  ~IpHelperWatch() override { CancelMibChangeNotify2(handle_); }

  util::Result<std::vector<IpNetwork>, std::string> read_addresses() override {
    ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_INCLUDE_PREFIX;
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    ULONG rc = ERROR_BUFFER_OVERFLOW;
    // On ERROR_BUFFER_OVERFLOW the call stores the size it needs in size, so the next try resizes
    // to it; after four tries the last code stands.
    for (int tries = 0; tries < 4 && rc == ERROR_BUFFER_OVERFLOW; ++tries) {
      buffer.resize(size);
      rc = GetAdaptersAddresses(AF_UNSPEC, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()),
                                &size);
    }
    std::vector<IpNetwork> out;
    // No adapters at all gives an empty list, not an error.
    if (rc == ERROR_NO_DATA) return out;
    if (rc != NO_ERROR) return util::Err{win_error("GetAdaptersAddresses", rc)};
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a; a = a->Next) {
      for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
        const sockaddr* sa = u->Address.lpSockaddr;
        IpNetwork n;
        if (sa->sa_family == AF_INET) {
          std::memcpy(n.address.data(), &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, 4);
        } else if (sa->sa_family == AF_INET6) {
          n.v6 = true;
          std::memcpy(n.address.data(), &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, 16);
        } else {
          continue;
        }
        // Both families take the prefix from OnLinkPrefixLength rather than from a netmask.
        n.prefix = u->OnLinkPrefixLength;
        out.push_back(n);
      }
    }
    return out;
  }

 private:
  HANDLE handle_;
  std::unique_ptr<CallbackContext> context_;
};

}  // namespace

util::Result<std::unique_ptr<AddressWatch>, std::string> register_address_watch(std::function<void()> on_change) {
  auto context = std::make_unique<CallbackContext>(CallbackContext{std::move(on_change)});
  HANDLE handle = nullptr;
  // FALSE asks for no initial notification; the first read comes from the watcher's own start.
  DWORD rc = NotifyIpInterfaceChange(AF_UNSPEC, on_interface_change, context.get(), FALSE, &handle);
  if (rc != NO_ERROR) return util::Err{win_error("NotifyIpInterfaceChange", rc)};
  // Some systems (wine among them) accept the call but never notify.
  if (handle == nullptr) return util::Err{std::string("NotifyIpInterfaceChange gave no handle")};
  return std::unique_ptr<AddressWatch>(std::make_unique<IpHelperWatch>(handle, std::move(context)));
}

}  // namespace velmora::queue::network
