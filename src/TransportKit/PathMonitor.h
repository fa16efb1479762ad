// This computer's own network path (usable or not, over which kind of interface, expensive or
// constrained) as a current value and a stream of changes: from rtnetlink, or set by a test's owner.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "Concurrency/Actor.h"
#include "Concurrency/Badge.h"
#include "Concurrency/AsyncStream.h"
#include "core/Enum.h"

namespace qv::transport {

using concurrency::Async;

QV_ENUM(DeviceInterface, wifi, cellular, wired, other)

struct DevicePath {
  bool isAvailable = false;
  std::optional<DeviceInterface> interface;
  bool isExpensive = false;
  bool isConstrained = false;

  static DevicePath unavailable() { return DevicePath{}; }
  static DevicePath wifi() { return DevicePath{true, DeviceInterface::wifi, false, false}; }
  static DevicePath cellular() { return DevicePath{true, DeviceInterface::cellular, true, false}; }

  // A move from one kind of network to another while connected.
  bool changedInterface(const DevicePath& from) const {
    return isAvailable && from.isAvailable && interface != from.interface;
  }
  friend bool operator==(const DevicePath&, const DevicePath&) = default;
};

class DevicePathMonitoring {
 public:
  virtual ~DevicePathMonitoring() = default;
  virtual Async<void> start() = 0;
  // Stops following and ends every open stream.
  virtual Async<void> stop() = 0;
  virtual Async<DevicePath> currentPath() = 0;
  // A stream of distinct paths; it starts with the latest one when there is one.
  virtual Async<concurrency::AsyncStream<DevicePath>> paths() = 0;
};

// Follows rtnetlink's link and address groups; the path is recomputed from the interfaces on each change.
class SystemPathMonitor final : public DevicePathMonitoring,
                                public concurrency::Actor,
                                public std::enable_shared_from_this<SystemPathMonitor> {
 public:
  static std::shared_ptr<SystemPathMonitor> make(const concurrency::Executor& executor);
  SystemPathMonitor(concurrency::Badge<SystemPathMonitor>, const concurrency::Executor& executor);
  ~SystemPathMonitor() override;

  Async<void> start() override;
  Async<void> stop() override;
  Async<DevicePath> currentPath() override;
  Async<concurrency::AsyncStream<DevicePath>> paths() override;

  // The path as the interfaces show it now.
  static DevicePath readPath();

 private:
  struct Netlink;
  static Async<concurrency::AsyncStream<DevicePath>> pathsOf(std::shared_ptr<SystemPathMonitor> self);
  void apply(DevicePath path);
  void waitForChange();

  std::optional<DevicePath> latest_;
  std::uint64_t nextObserver_ = 0;
  std::map<std::uint64_t, concurrency::AsyncStream<DevicePath>::Continuation> observers_;
  bool isStarted_ = false;
  std::unique_ptr<Netlink> netlink_;
};

class SimulatedPathMonitor final : public DevicePathMonitoring,
                                   public concurrency::Actor,
                                   public std::enable_shared_from_this<SimulatedPathMonitor> {
 public:
  static std::shared_ptr<SimulatedPathMonitor> make(const concurrency::Executor& executor, DevicePath initial);
  SimulatedPathMonitor(concurrency::Badge<SimulatedPathMonitor>, const concurrency::Executor& executor, DevicePath initial);

  Async<void> start() override;
  Async<void> stop() override;
  Async<DevicePath> currentPath() override;
  Async<concurrency::AsyncStream<DevicePath>> paths() override;
  Async<void> simulate(DevicePath path);

 private:
  static Async<concurrency::AsyncStream<DevicePath>> pathsOf(std::shared_ptr<SimulatedPathMonitor> self);

  DevicePath latest_;
  std::uint64_t nextObserver_ = 0;
  std::map<std::uint64_t, concurrency::AsyncStream<DevicePath>::Continuation> observers_;
};

}  // namespace qv::transport
