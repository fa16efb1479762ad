// Interface table, rtnetlink parsing, the monitor over a netlink socket and the connection that adds the
// local address's viability to its own.
#include "TransportKit/PathViability.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <asio/posix/stream_descriptor.hpp>
#include <cstring>

#include "platform/posix/SystemCalls.h"

namespace qv::transport {

namespace {

std::vector<std::uint8_t> normalised(std::span<const std::uint8_t> address) {
  static constexpr std::array<std::uint8_t, 12> mappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (address.size() == 16 && std::equal(mappedPrefix.begin(), mappedPrefix.end(), address.begin())) {
    return {address.begin() + 12, address.end()};
  }
  return {address.begin(), address.end()};
}

bool alwaysViable(const std::vector<std::uint8_t>& address) {
  if (address.size() == 4) return address[0] == 127 || std::ranges::all_of(address, [](auto byte) { return byte == 0; });
  if (address.size() == 16) {
    const bool unspecified = std::all_of(address.begin(), address.end() - 1, [](auto byte) { return byte == 0; });
    return unspecified && (address[15] == 0 || address[15] == 1);  // :: and ::1
  }
  return true;
}

template <class Header>
const Header* payloadOf(const nlmsghdr* message) {
  if (message->nlmsg_len < NLMSG_LENGTH(sizeof(Header))) return nullptr;
  return static_cast<const Header*>(NLMSG_DATA(message));
}

}  // namespace

void InterfaceTable::apply(const InterfaceEvent& event) {
  using namespace InterfaceEventCase;
  if (auto* changed = std::get_if<linkChanged>(&event)) {
    interfaces_[changed->index].isUp = changed->isUp;
  } else if (auto* removed = std::get_if<linkRemoved>(&event)) {
    interfaces_.erase(removed->index);
  } else if (auto* added = std::get_if<addressAdded>(&event)) {
    interfaces_[added->index].addresses.insert(normalised(added->address));
  } else if (auto* gone = std::get_if<addressRemoved>(&event)) {
    if (auto found = interfaces_.find(gone->index); found != interfaces_.end()) found->second.addresses.erase(normalised(gone->address));
  }
}

bool InterfaceTable::isViable(std::span<const std::uint8_t> localAddress) const {
  const auto address = normalised(localAddress);
  if (alwaysViable(address)) return true;
  return std::ranges::any_of(interfaces_, [&](const auto& entry) {
    return entry.second.isUp && entry.second.addresses.contains(address);
  });
}

std::vector<InterfaceEvent> parseRouteMessages(std::span<const std::uint8_t> buffer) {
  std::vector<InterfaceEvent> events;
  // nlmsghdr needs its alignment; the caller's buffer may not have it.
  std::vector<std::uint32_t> aligned((buffer.size() + 3) / 4);
  std::memcpy(aligned.data(), buffer.data(), buffer.size());
  int remaining = static_cast<int>(buffer.size());
  for (auto* message = reinterpret_cast<const nlmsghdr*>(aligned.data()); NLMSG_OK(message, remaining);
       message = NLMSG_NEXT(message, remaining)) {
    const auto type = message->nlmsg_type;
    if (type == RTM_NEWLINK || type == RTM_DELLINK) {
      const auto* info = payloadOf<ifinfomsg>(message);
      if (!info) continue;
      if (type == RTM_DELLINK) {
        events.emplace_back(InterfaceEventCase::linkRemoved{info->ifi_index});
      } else {
        const bool up = (info->ifi_flags & IFF_UP) && (info->ifi_flags & IFF_RUNNING);
        events.emplace_back(InterfaceEventCase::linkChanged{info->ifi_index, up});
      }
    } else if (type == RTM_NEWADDR || type == RTM_DELADDR) {
      const auto* info = payloadOf<ifaddrmsg>(message);
      if (!info) continue;
      std::vector<std::uint8_t> address;
      std::vector<std::uint8_t> local;
      int length = static_cast<int>(IFA_PAYLOAD(message));
      for (auto* attribute = IFA_RTA(info); RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
        const auto* data = static_cast<const std::uint8_t*>(RTA_DATA(attribute));
        const std::size_t size = RTA_PAYLOAD(attribute);
        if (size != 4 && size != 16) continue;
        if (attribute->rta_type == IFA_LOCAL) local.assign(data, data + size);
        if (attribute->rta_type == IFA_ADDRESS) address.assign(data, data + size);
      }
      // On point-to-point links IFA_ADDRESS is the far end; IFA_LOCAL is ours.
      if (!local.empty()) address = std::move(local);
      if (address.empty()) continue;
      const int index = static_cast<int>(info->ifa_index);
      if (type == RTM_NEWADDR) {
        events.emplace_back(InterfaceEventCase::addressAdded{index, std::move(address)});
      } else {
        events.emplace_back(InterfaceEventCase::addressRemoved{index, std::move(address)});
      }
    }
  }
  return events;
}

struct AddressViabilityMonitor::Netlink {
  explicit Netlink(const concurrency::Executor& executor) : descriptor(executor) {}
  asio::posix::stream_descriptor descriptor;
};

AddressViabilityMonitor::AddressViabilityMonitor() = default;

AddressViabilityMonitor::~AddressViabilityMonitor() = default;

std::shared_ptr<AddressViabilityMonitor> AddressViabilityMonitor::make(const concurrency::Executor& executor) {
  std::shared_ptr<AddressViabilityMonitor> monitor(new AddressViabilityMonitor());
  auto socket = platform::posix::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (!socket) return monitor;
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
  if (!platform::posix::bind(socket->get(), reinterpret_cast<sockaddr*>(&address), sizeof address)) return monitor;
  monitor->netlink_ = std::make_unique<Netlink>(executor);
  monitor->netlink_->descriptor.assign(socket->release());
  // Subscribed first, read second: a change between the two arrives as an event and is applied again.
  monitor->seed();
  monitor->waitForEvents();
  return monitor;
}

std::shared_ptr<AddressViabilityMonitor> AddressViabilityMonitor::simulated(const std::vector<InterfaceEvent>& initial) {
  std::shared_ptr<AddressViabilityMonitor> monitor(new AddressViabilityMonitor());
  monitor->isFollowing_ = true;
  for (const auto& event : initial) monitor->table_.apply(event);
  return monitor;
}

void AddressViabilityMonitor::seed() {
  std::vector<InterfaceEvent> events;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) == 0) {
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
      const int index = static_cast<int>(::if_nametoindex(entry->ifa_name));
      if (index == 0) continue;
      const bool up = (entry->ifa_flags & IFF_UP) && (entry->ifa_flags & IFF_RUNNING);
      events.emplace_back(InterfaceEventCase::linkChanged{index, up});
      if (!entry->ifa_addr) continue;
      if (entry->ifa_addr->sa_family == AF_INET) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr);
        events.emplace_back(InterfaceEventCase::addressAdded{index, {bytes, bytes + 4}});
      } else if (entry->ifa_addr->sa_family == AF_INET6) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr);
        events.emplace_back(InterfaceEventCase::addressAdded{index, {bytes, bytes + 16}});
      }
    }
    ::freeifaddrs(list);
  }
  std::lock_guard lock(mutex_);
  isFollowing_ = true;
  table_ = InterfaceTable();
  for (const auto& event : events) table_.apply(event);
}

void AddressViabilityMonitor::waitForEvents() {
  std::weak_ptr<AddressViabilityMonitor> weak = shared_from_this();
  netlink_->descriptor.async_wait(asio::posix::stream_descriptor::wait_read, [weak](const std::error_code& error) {
    auto self = weak.lock();
    if (error || !self) return;
    std::vector<InterfaceEvent> events;
    std::array<std::uint8_t, 16384> buffer;
    bool overflowed = false;
    for (;;) {
      const auto received = platform::posix::receive(self->netlink_->descriptor.native_handle(), buffer, MSG_DONTWAIT);
      if (received && *received > 0) {
        auto parsed = parseRouteMessages(std::span(buffer.data(), *received));
        events.insert(events.end(), parsed.begin(), parsed.end());
      } else if (!received && received.error().code == ENOBUFS) {
        overflowed = true;
      } else {
        break;
      }
    }
    // Events were lost: what is queued is drained and dropped, and the table is read again whole.
    if (overflowed) {
      events.clear();
      self->seed();
    }
    self->apply(events);
    self->waitForEvents();
  });
}

void AddressViabilityMonitor::apply(const std::vector<InterfaceEvent>& events) {
  std::lock_guard delivering(delivery_);
  std::vector<std::pair<std::function<void(bool)>, bool>> changes;
  {
    std::lock_guard lock(mutex_);
    for (const auto& event : events) table_.apply(event);
    for (auto& [id, watcher] : watchers_) {
      const bool viable = table_.isViable(watcher.address);
      if (viable == watcher.viable) continue;
      watcher.viable = viable;
      changes.emplace_back(watcher.handler, viable);
    }
  }
  for (auto& [handler, viable] : changes) handler(viable);
}

bool AddressViabilityMonitor::isViable(std::span<const std::uint8_t> localAddress) const {
  std::lock_guard lock(mutex_);
  return !isFollowing_ || table_.isViable(localAddress);
}

std::shared_ptr<void> AddressViabilityMonitor::watch(SocketAddress local, std::function<void(bool)> handler) {
  std::lock_guard delivering(delivery_);
  std::uint64_t id = 0;
  bool viable = true;
  {
    std::lock_guard lock(mutex_);
    id = nextWatcher_++;
    viable = !isFollowing_ || table_.isViable(local.address);
    watchers_[id] = Watcher{std::move(local.address), handler, viable};
  }
  handler(viable);
  std::weak_ptr<AddressViabilityMonitor> weak = shared_from_this();
  return std::shared_ptr<void>(nullptr, [weak, id](void*) {
    if (auto self = weak.lock()) self->forget(id);
  });
}

void AddressViabilityMonitor::forget(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  watchers_.erase(id);
}

namespace {

// Forwards everything to the connection underneath; its viability is the connection's own and the local
// address's together.
class AddressWatchedConnection final : public LinkConnection, public std::enable_shared_from_this<AddressWatchedConnection> {
 public:
  AddressWatchedConnection(std::shared_ptr<LinkConnection> inner, std::shared_ptr<AddressViabilityMonitor> monitor)
      : inner_(std::move(inner)), monitor_(std::move(monitor)) {}

  void setStateHandler(std::function<void(ConnectionState)> handler) override {
    std::weak_ptr<AddressWatchedConnection> weak = shared_from_this();
    inner_->setStateHandler([weak, handler = std::move(handler)](ConnectionState state) {
      auto self = weak.lock();
      if (self && std::holds_alternative<ConnectionStateCase::ready>(state)) self->watchAddress();
      if (self && !std::holds_alternative<ConnectionStateCase::ready>(state) &&
          !std::holds_alternative<ConnectionStateCase::preparing>(state)) {
        self->stopWatching();
      }
      if (handler) handler(std::move(state));
    });
  }
  void setViabilityHandler(std::function<void(bool)> handler) override {
    {
      std::lock_guard lock(mutex_);
      handler_ = std::move(handler);
    }
    std::weak_ptr<AddressWatchedConnection> weak = shared_from_this();
    inner_->setViabilityHandler([weak](bool viable) {
      if (auto self = weak.lock()) self->update(&State::connection, viable);
    });
  }
  void start() override { inner_->start(); }
  void cancel() override {
    stopWatching();
    inner_->cancel();
  }
  concurrency::Async<std::expected<qv::Bytes, ConnectionFailure>> receive(std::size_t maxBytes) override {
    return inner_->receive(maxBytes);
  }
  concurrency::Async<std::expected<void, ConnectionFailure>> send(qv::Bytes bytes) override {
    return inner_->send(std::move(bytes));
  }
  std::optional<qv::Bytes> peerPublicKey() const override { return inner_->peerPublicKey(); }
  std::optional<SocketAddress> remoteAddress() const override { return inner_->remoteAddress(); }
  std::optional<SocketAddress> localAddress() const override { return inner_->localAddress(); }
  Carrier carrier() const override { return inner_->carrier(); }

 private:
  struct State {
    bool connection = false;
    bool address = true;
  };

  void watchAddress() {
    auto local = inner_->localAddress();
    if (!local) return;
    std::weak_ptr<AddressWatchedConnection> weak = shared_from_this();
    auto token = monitor_->watch(*local, [weak](bool viable) {
      if (auto self = weak.lock()) self->update(&State::address, viable);
    });
    std::lock_guard lock(mutex_);
    token_ = std::move(token);
  }
  void stopWatching() {
    std::shared_ptr<void> token;
    std::lock_guard lock(mutex_);
    token_.swap(token);
  }
  void update(bool State::*part, bool viable) {
    std::function<void(bool)> handler;
    bool combined = false;
    {
      std::lock_guard lock(mutex_);
      const bool before = state_.connection && state_.address;
      state_.*part = viable;
      combined = state_.connection && state_.address;
      // The connection's own first report always passes, like the connection underneath would.
      if (combined == before && part == &State::address) return;
      handler = handler_;
    }
    if (handler) handler(combined);
  }

  std::shared_ptr<LinkConnection> inner_;
  std::shared_ptr<AddressViabilityMonitor> monitor_;
  std::mutex mutex_;
  State state_;
  std::function<void(bool)> handler_;
  std::shared_ptr<void> token_;
};

}  // namespace

std::shared_ptr<LinkConnection> watchingLocalAddress(std::shared_ptr<LinkConnection> connection,
                                                    std::shared_ptr<AddressViabilityMonitor> monitor) {
  return std::make_shared<AddressWatchedConnection>(std::move(connection), std::move(monitor));
}

}  // namespace qv::transport
