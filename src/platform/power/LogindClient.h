// A connection to systemd-logind over D-Bus: inhibitor locks and the PrepareForSleep signal. One thread
// of its own runs the bus; answers and signals are delivered on that thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "Concurrency/Badge.h"
#include "platform/posix/UniqueFd.h"

namespace qv::platform {

// An inhibitor lock held by an open descriptor; closing it releases the lock (for a delay lock, that
// lets the pending sleep go ahead). Releasing is safe from any thread, and only the first release
// closes the descriptor.
class InhibitorLock {
 public:
  InhibitorLock() = default;
  explicit InhibitorLock(posix::UniqueFd descriptor) : descriptor_(std::move(descriptor)) {}
  InhibitorLock(InhibitorLock&& other) noexcept : descriptor_(other.take()) {}
  InhibitorLock& operator=(InhibitorLock&& other) noexcept;
  InhibitorLock(const InhibitorLock&) = delete;
  InhibitorLock& operator=(const InhibitorLock&) = delete;
  ~InhibitorLock() = default;

  bool isHeld() const;
  void release();

 private:
  posix::UniqueFd take();

  mutable std::mutex mutex_;
  posix::UniqueFd descriptor_;  // under mutex_
};

// A failed bus call: the step and its negative errno-style code from sd-bus.
struct LogindFailure {
  std::string operation;
  int code = 0;
  friend bool operator==(const LogindFailure&, const LogindFailure&) = default;
};

class LogindClient : public std::enable_shared_from_this<LogindClient> {
 public:
  using InhibitDone = std::function<void(std::expected<InhibitorLock, LogindFailure>)>;
  using SleepHandler = std::function<void(bool goingToSleep)>;

  // The system bus, or the bus at `address`; none when there is no bus or nobody owns the logind name.
  static std::shared_ptr<LogindClient> connect(std::optional<std::string> address = std::nullopt);

  LogindClient(concurrency::Badge<LogindClient>, void* bus);
  ~LogindClient();
  LogindClient(const LogindClient&) = delete;
  LogindClient& operator=(const LogindClient&) = delete;

  // Asks for a lock: `what` such as "sleep" or "idle", `mode` "block" or "delay".
  void inhibit(std::string what, std::string who, std::string why, std::string mode, InhibitDone done);
  // `handler` runs for every PrepareForSleep signal until the subscription is removed.
  std::uint64_t subscribePrepareForSleep(SleepHandler handler);
  void unsubscribe(std::uint64_t subscription);
  // Runs `done` on the bus thread once everything asked before it has been done (a subscription is
  // then in place).
  void afterPendingWork(std::function<void()> done);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace qv::platform
