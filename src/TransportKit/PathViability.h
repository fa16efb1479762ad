// Whether a connection's own address still carries traffic. The interfaces and their addresses are kept
// as rtnetlink reports them; a path is viable while the connection's local address sits on an interface
// that is up. Loopback addresses are always viable.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <variant>
#include <vector>

#include "Concurrency/Async.h"
#include "TransportKit/LinkConnection.h"

namespace qv::transport {

namespace InterfaceEventCase {
struct linkChanged {
  int index = 0;
  bool isUp = false;  // up and running
  friend bool operator==(const linkChanged&, const linkChanged&) = default;
};
struct linkRemoved {
  int index = 0;
  friend bool operator==(const linkRemoved&, const linkRemoved&) = default;
};
struct addressAdded {
  int index = 0;
  std::vector<std::uint8_t> address;  // 4 or 16 bytes, network order
  friend bool operator==(const addressAdded&, const addressAdded&) = default;
};
struct addressRemoved {
  int index = 0;
  std::vector<std::uint8_t> address;
  friend bool operator==(const addressRemoved&, const addressRemoved&) = default;
};
}  // namespace InterfaceEventCase

using InterfaceEvent = std::variant<InterfaceEventCase::linkChanged, InterfaceEventCase::linkRemoved,
                                    InterfaceEventCase::addressAdded, InterfaceEventCase::addressRemoved>;

// The interfaces of this computer and the addresses on them.
class InterfaceTable {
 public:
  void apply(const InterfaceEvent& event);
  // An address no interface holds, or one on an interface that is down, is not viable. Loopback and the
  // unspecified address (nothing to judge) are; an IPv4-mapped IPv6 address counts as its IPv4 address.
  bool isViable(std::span<const std::uint8_t> localAddress) const;

 private:
  struct Interface {
    bool isUp = false;
    std::set<std::vector<std::uint8_t>> addresses;
  };
  std::map<int, Interface> interfaces_;
};

// The events in one buffer of rtnetlink messages (RTM_NEWLINK, RTM_DELLINK, RTM_NEWADDR, RTM_DELADDR).
std::vector<InterfaceEvent> parseRouteMessages(std::span<const std::uint8_t> buffer);

// Follows rtnetlink's link and address groups and tells each watcher when its address's viability changes.
class AddressViabilityMonitor : public std::enable_shared_from_this<AddressViabilityMonitor> {
 public:
  // Starts following at once; without a netlink socket every address counts as viable.
  static std::shared_ptr<AddressViabilityMonitor> make(const concurrency::Executor& executor);
  // Follows only the events handed to apply(), starting from `initial`.
  static std::shared_ptr<AddressViabilityMonitor> simulated(const std::vector<InterfaceEvent>& initial);
  ~AddressViabilityMonitor();

  void apply(const std::vector<InterfaceEvent>& events);

  // Reports the current viability at once, then every change, until the returned token goes.
  std::shared_ptr<void> watch(SocketAddress local, std::function<void(bool)> handler);
  bool isViable(std::span<const std::uint8_t> localAddress) const;

 private:
  struct Watcher {
    std::vector<std::uint8_t> address;
    std::function<void(bool)> handler;
    bool viable = true;
  };
  struct Netlink;
  AddressViabilityMonitor();
  void seed();
  void waitForEvents();
  void forget(std::uint64_t id);

  // Held while watchers are told, so each hears its changes in the order they happened.
  std::mutex delivery_;
  mutable std::mutex mutex_;
  InterfaceTable table_;
  bool isFollowing_ = false;
  std::uint64_t nextWatcher_ = 0;
  std::map<std::uint64_t, Watcher> watchers_;
  std::unique_ptr<Netlink> netlink_;
};

// The connection with its path judged also by its local address: not viable while the address is gone
// or its interface is down, whatever the connection itself says.
std::shared_ptr<LinkConnection> watchingLocalAddress(std::shared_ptr<LinkConnection> connection,
                                                    std::shared_ptr<AddressViabilityMonitor> monitor);

}  // namespace qv::transport
