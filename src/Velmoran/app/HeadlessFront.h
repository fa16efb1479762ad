// The agent without a display: status changes and recent events on standard output, and the owner's
// commands as lines on standard input (pairing with the invitation as text and as a QR code, the
// device list, revocation, start at login, quitting).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include "Concurrency/Async.h"
#include "Concurrency/TaskHandle.h"
#include "Velmoran/app/AgentReporting.h"

namespace qv::app {

class AgentRuntime;

class HeadlessFront final : public AgentReporting, public std::enable_shared_from_this<HeadlessFront> {
 public:
  // `quit` stops the agent and ends the process; the front end only asks for it.
  HeadlessFront(concurrency::Executor executor, std::ostream& out, std::function<void()> quit);

  void attach(std::shared_ptr<AgentRuntime> runtime);
  // The usage lines printed at start.
  static std::string usage();

  // One line the owner typed; an answer to a pending question is taken first.
  concurrency::Async<void> command(std::string line);
  // Makes an invitation as soon as the agent is ready (the --pair option).
  void pairWhenReady();

  // AgentReporting
  void note(std::string text) override;
  void notePrivately(std::string text) override;
  void statusChanged(AgentStatus status) override;
  void storageFailed(std::string note) override;
  void identityKnown(domain::DeviceID device, bool isHardwareBacked) override;
  void connectionAdmitted(domain::DeviceID device, std::shared_ptr<agent::SessionCapabilities> rights) override;
  void countersChanged(std::int64_t connectedDevices, std::int64_t activeSessions) override;
  void autostartChanged(agent::AutostartState state) override;
  void permissionsChanged(domain::AgentPermissions permissions) override;

 private:
  void print(const std::string& text);
  concurrency::Async<void> pair();
  concurrency::Async<void> listDevices();
  concurrency::Async<void> revoke(std::string device);
  concurrency::Async<void> autostart(std::string argument);
  static concurrency::Async<void> followPairing(std::shared_ptr<HeadlessFront> self, concurrency::CancelToken token);

  concurrency::Executor executor_;
  std::ostream& out_;
  std::function<void()> quit_;
  std::mutex mutex_;
  // Under mutex_.
  std::shared_ptr<AgentRuntime> runtime_;
  bool pairWhenReady_ = false;
  bool awaitsConfirmation_ = false;
  std::optional<concurrency::TaskHandle> pairingTask_;
  std::int64_t devices_ = -1;
  std::int64_t sessions_ = -1;
};

}  // namespace qv::app
