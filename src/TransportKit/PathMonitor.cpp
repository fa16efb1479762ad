// Path monitors: rtnetlink notifications, the interfaces behind the path, and the simulated monitor.
#include "TransportKit/PathMonitor.h"

#include <asio/co_spawn.hpp>
#include <asio/posix/stream_descriptor.hpp>

#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <filesystem>
#include <set>
#include <string>

#include "platform/posix/SystemCalls.h"

namespace qv::transport {

namespace {

DeviceInterface kindOf(const std::string& name) {
  const std::filesystem::path device = std::filesystem::path("/sys/class/net") / name;
  std::error_code ignored;
  if (std::filesystem::exists(device / "wireless", ignored) || std::filesystem::exists(device / "phy80211", ignored)) {
    return DeviceInterface::wifi;
  }
  if (name.starts_with("wwan") || name.starts_with("rmnet") || name.starts_with("ppp")) return DeviceInterface::cellular;
  if (std::filesystem::exists(device / "device", ignored)) return DeviceInterface::wired;
  return DeviceInterface::other;
}

}  // namespace

struct SystemPathMonitor::Netlink {
  explicit Netlink(const concurrency::Executor& executor) : descriptor(executor) {}
  asio::posix::stream_descriptor descriptor;
};

DevicePath SystemPathMonitor::readPath() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return DevicePath::unavailable();
  std::set<DeviceInterface> used;
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || (entry->ifa_flags & IFF_LOOPBACK) || !(entry->ifa_flags & IFF_UP) ||
        !(entry->ifa_flags & IFF_RUNNING)) {
      continue;
    }
    const int family = entry->ifa_addr->sa_family;
    if (family == AF_INET6) {
      const auto* address = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
      if (IN6_IS_ADDR_LINKLOCAL(&address->sin6_addr)) continue;
    } else if (family != AF_INET) {
      continue;
    }
    used.insert(kindOf(entry->ifa_name));
  }
  ::freeifaddrs(list);
  if (used.empty()) return DevicePath::unavailable();
  DevicePath path;
  path.isAvailable = true;
  path.interface = *used.begin();  // wifi, then cellular, then wired, then other
  // Linux has no cost flags; a path over a cellular modem is taken as expensive.
  path.isExpensive = path.interface == DeviceInterface::cellular;
  return path;
}

std::shared_ptr<SystemPathMonitor> SystemPathMonitor::make(const concurrency::Executor& executor) {
  return concurrency::makeActor<SystemPathMonitor>(executor);
}

SystemPathMonitor::SystemPathMonitor(concurrency::Badge<SystemPathMonitor>, const concurrency::Executor& executor) : Actor(executor) {}

SystemPathMonitor::~SystemPathMonitor() = default;

Async<void> SystemPathMonitor::start() {
  auto body = [self = shared_from_this()]() -> Async<void> {
    if (self->isStarted_) co_return;
    self->isStarted_ = true;
    auto socket = platform::posix::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (!socket) co_return;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (!platform::posix::bind(socket->get(), reinterpret_cast<sockaddr*>(&address), sizeof address)) co_return;
    self->netlink_ = std::make_unique<Netlink>(self->strand());
    self->netlink_->descriptor.assign(socket->release());
    self->apply(readPath());
    self->waitForChange();
  };
  return isolated(std::move(body));
}

void SystemPathMonitor::waitForChange() {
  if (!netlink_) return;
  std::weak_ptr<SystemPathMonitor> weak = shared_from_this();
  netlink_->descriptor.async_wait(asio::posix::stream_descriptor::wait_read, [weak](const std::error_code& error) {
    auto self = weak.lock();
    if (error || !self || !self->netlink_) return;
    std::array<std::uint8_t, 8192> buffer;
    for (;;) {
      auto received = platform::posix::receive(self->netlink_->descriptor.native_handle(), buffer, MSG_DONTWAIT);
      if (!received || *received == 0) break;
    }
    self->apply(readPath());
    self->waitForChange();
  });
}

Async<void> SystemPathMonitor::stop() {
  auto body = [self = shared_from_this()]() -> Async<void> {
    if (!self->isStarted_) co_return;
    self->isStarted_ = false;
    self->netlink_.reset();
    for (auto& [id, observer] : self->observers_) observer.finish();
    self->observers_.clear();
  };
  return isolated(std::move(body));
}

Async<DevicePath> SystemPathMonitor::currentPath() {
  auto body = [self = shared_from_this()]() -> Async<DevicePath> { co_return self->latest_.value_or(readPath()); };
  return isolated(std::move(body));
}

Async<concurrency::AsyncStream<DevicePath>> SystemPathMonitor::paths() { return pathsOf(shared_from_this()); }

Async<concurrency::AsyncStream<DevicePath>> SystemPathMonitor::pathsOf(std::shared_ptr<SystemPathMonitor> self) {
  using Stream = concurrency::AsyncStream<DevicePath>;
  auto body = [self]() -> Async<std::optional<Stream>> {
    auto [stream, continuation] = Stream::makeStream();
    const std::uint64_t id = self->nextObserver_++;
    if (self->latest_) continuation.yield(*self->latest_);
    self->observers_.emplace(id, continuation);
    std::weak_ptr<SystemPathMonitor> weak = self;
    continuation.onTermination([weak, id](concurrency::StreamTermination) {
      if (auto monitor = weak.lock()) monitor->enqueue([monitor, id] { monitor->observers_.erase(id); });
    });
    co_return std::optional<Stream>(std::move(stream));
  };
  auto stream = co_await asio::co_spawn(self->strand(), std::move(body), asio::use_awaitable);
  co_return std::move(*stream);
}

void SystemPathMonitor::apply(DevicePath path) {
  if (latest_ == path) return;
  latest_ = path;
  for (const auto& [id, observer] : observers_) observer.yield(path);
}

std::shared_ptr<SimulatedPathMonitor> SimulatedPathMonitor::make(const concurrency::Executor& executor, DevicePath initial) {
  return concurrency::makeActor<SimulatedPathMonitor>(executor, initial);
}

SimulatedPathMonitor::SimulatedPathMonitor(concurrency::Badge<SimulatedPathMonitor>, const concurrency::Executor& executor, DevicePath initial)
    : Actor(executor), latest_(initial) {}

Async<void> SimulatedPathMonitor::start() { co_return; }

Async<void> SimulatedPathMonitor::stop() {
  auto body = [self = shared_from_this()]() -> Async<void> {
    for (auto& [id, observer] : self->observers_) observer.finish();
    self->observers_.clear();
    co_return;
  };
  return isolated(std::move(body));
}

Async<DevicePath> SimulatedPathMonitor::currentPath() {
  auto body = [self = shared_from_this()]() -> Async<DevicePath> { co_return self->latest_; };
  return isolated(std::move(body));
}

Async<concurrency::AsyncStream<DevicePath>> SimulatedPathMonitor::paths() { return pathsOf(shared_from_this()); }

Async<concurrency::AsyncStream<DevicePath>> SimulatedPathMonitor::pathsOf(std::shared_ptr<SimulatedPathMonitor> self) {
  using Stream = concurrency::AsyncStream<DevicePath>;
  auto body = [self]() -> Async<std::optional<Stream>> {
    auto [stream, continuation] = Stream::makeStream();
    const std::uint64_t id = self->nextObserver_++;
    continuation.yield(self->latest_);
    self->observers_.emplace(id, continuation);
    std::weak_ptr<SimulatedPathMonitor> weak = self;
    continuation.onTermination([weak, id](concurrency::StreamTermination) {
      if (auto monitor = weak.lock()) monitor->enqueue([monitor, id] { monitor->observers_.erase(id); });
    });
    co_return std::optional<Stream>(std::move(stream));
  };
  auto stream = co_await asio::co_spawn(self->strand(), std::move(body), asio::use_awaitable);
  co_return std::move(*stream);
}

Async<void> SimulatedPathMonitor::simulate(DevicePath path) {
  auto body = [self = shared_from_this(), path]() -> Async<void> {
    if (self->latest_ == path) co_return;
    self->latest_ = path;
    for (const auto& [id, observer] : self->observers_) observer.yield(path);
  };
  return isolated(std::move(body));
}

}  // namespace qv::transport
