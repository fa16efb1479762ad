// Console output and commands of the headless agent.
#include "Velmoran/app/HeadlessFront.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <fmt/format.h>

#include <ctime>
#include <sstream>

#include "Velmoran/app/AgentRuntime.h"
#include "Velmoran/app/TerminalQr.h"
#include "core/Text.h"

namespace qv::app {

using concurrency::Async;

namespace {

std::string clockTime() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char buffer[16];
  std::strftime(buffer, sizeof buffer, "%H:%M:%S", &local);
  return buffer;
}

std::string trimmed(std::string text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

std::string failureName(wire::PairingFailure failure) { return std::string(qv::rawValue(failure)); }

}  // namespace

HeadlessFront::HeadlessFront(concurrency::Executor executor, std::ostream& out, std::function<void()> quit)
    : executor_(std::move(executor)), out_(out), quit_(std::move(quit)) {}

void HeadlessFront::attach(std::shared_ptr<AgentRuntime> runtime) {
  std::lock_guard lock(mutex_);
  runtime_ = std::move(runtime);
}

std::string HeadlessFront::usage() {
  return "Quorvantel Agent, without a display. Type a command and press Enter:\n"
         "  pair               show a pairing invitation (text and QR code) and confirm the symbols\n"
         "  devices            list the paired devices\n"
         "  revoke <device>    revoke a paired device; its live sessions are closed\n"
         "  autostart on|off   start the agent at login, or not\n"
         "  quit               stop the agent (as SIGTERM and Ctrl-C do)\n";
}

void HeadlessFront::print(const std::string& text) {
  std::lock_guard lock(mutex_);
  out_ << text << std::flush;
}

void HeadlessFront::note(std::string text) { print(clockTime() + "  " + text + "\n"); }
void HeadlessFront::notePrivately(std::string text) { note(std::move(text)); }

void HeadlessFront::statusChanged(AgentStatus status) {
  std::string line;
  bool pairNow = false;
  if (auto* ready = std::get_if<AgentStatusCase::ready>(&status)) {
    line = fmt::format("status: ready on port {}\n", ready->port);
    std::lock_guard lock(mutex_);
    pairNow = std::exchange(pairWhenReady_, false);
  } else if (auto* failed = std::get_if<AgentStatusCase::failed>(&status)) {
    line = "status: failed: " + failed->text + "\n";
  } else {
    line = "status: starting\n";
  }
  print(line);
  if (pairNow) {
    asio::co_spawn(executor_, [self = shared_from_this()]() -> Async<void> { co_await self->pair(); }, asio::detached);
  }
}

void HeadlessFront::storageFailed(std::string) {}

void HeadlessFront::identityKnown(domain::DeviceID device, bool) { print("agent device id: " + device.rawValue + "\n"); }

void HeadlessFront::connectionAdmitted(domain::DeviceID, std::shared_ptr<agent::SessionCapabilities>) {}

void HeadlessFront::countersChanged(std::int64_t connectedDevices, std::int64_t activeSessions) {
  {
    std::lock_guard lock(mutex_);
    if (connectedDevices == devices_ && activeSessions == sessions_) return;
    devices_ = connectedDevices;
    sessions_ = activeSessions;
  }
  print(fmt::format("connected devices: {}, sessions: {}\n", connectedDevices, activeSessions));
}

void HeadlessFront::autostartChanged(agent::AutostartState state) { print("start at login: " + agent::summary(state) + "\n"); }

void HeadlessFront::permissionsChanged(domain::AgentPermissions) {}

void HeadlessFront::pairWhenReady() {
  std::lock_guard lock(mutex_);
  pairWhenReady_ = true;
}

Async<void> HeadlessFront::command(std::string line) {
  line = trimmed(std::move(line));
  std::shared_ptr<AgentRuntime> runtime;
  bool answering = false;
  {
    std::lock_guard lock(mutex_);
    runtime = runtime_;
    answering = awaitsConfirmation_ && (line == "yes" || line == "no");
    if (answering) awaitsConfirmation_ = false;
  }
  if (!runtime) co_return;
  auto pairingService = runtime->composition().pairingService;
  if (answering) {
    if (line == "yes") {
      co_await pairingService->confirmOnMac();
    } else {
      co_await pairingService->rejectOnMac();
    }
    co_return;
  }
  if (line.empty()) co_return;
  if (line == "pair") {
    co_await pair();
  } else if (line == "devices") {
    co_await listDevices();
  } else if (line.starts_with("revoke")) {
    co_await revoke(trimmed(line.substr(6)));
  } else if (line.starts_with("autostart")) {
    co_await autostart(trimmed(line.substr(9)));
  } else if (line == "quit") {
    quit_();
  } else if (line == "help") {
    print(usage());
  } else {
    print("unknown command: " + line + " (type help)\n");
  }
}

Async<void> HeadlessFront::pair() {
  std::shared_ptr<AgentRuntime> runtime;
  {
    std::lock_guard lock(mutex_);
    runtime = runtime_;
  }
  if (!runtime) co_return;
  auto invitation = co_await runtime->createInvitation();
  if (!invitation) {
    note("the invitation could not be created: " + invitation.error());
    co_return;
  }
  std::string text = "Scan this code with the device, or paste the invitation into it:\n";
  if (auto matrix = qrMatrix(invitation->code)) text += terminalDrawing(*matrix);
  text += "invitation: " + invitation->code + "\n";
  print(text);
  note("a pairing invitation was created");
  auto task = concurrency::spawn(executor_, [self = shared_from_this()](concurrency::CancelToken token) -> Async<void> {
    co_await followPairing(self, token);
  });
  std::optional<concurrency::TaskHandle> previous;
  {
    std::lock_guard lock(mutex_);
    previous = std::exchange(pairingTask_, task);
  }
  if (previous) previous->cancel();
}

Async<void> HeadlessFront::followPairing(std::shared_ptr<HeadlessFront> self, concurrency::CancelToken token) {
  std::shared_ptr<AgentRuntime> runtime;
  {
    std::lock_guard lock(self->mutex_);
    runtime = self->runtime_;
  }
  auto pairingService = runtime->composition().pairingService;
  auto stages = co_await pairingService->stageUpdates();
  while (!token.stop_requested()) {
    auto next = co_await stages.next(token);
    if (!next) co_return;
    const agent::PairingStage stage = std::move(*next);
    if (auto* awaiting = std::get_if<agent::PairingStageCase::awaitingConfirmation>(&stage)) {
      bool ask = false;
      {
        std::lock_guard lock(self->mutex_);
        ask = !awaiting->agentConfirmed && !self->awaitsConfirmation_;
        if (ask) self->awaitsConfirmation_ = true;
      }
      if (ask) {
        self->print("symbols: " + awaiting->fingerprint.displayText() + " (" + awaiting->fingerprint.spokenText() +
                    ")\n" + "confirm: does \"" + awaiting->clientName +
                    "\" show these seven symbols in this order? Type yes or no.\n");
      }
    } else if (auto* paired = std::get_if<agent::PairingStageCase::paired>(&stage)) {
      self->note("the device " + paired->device.rawValue + " was paired");
      co_await runtime->finishPairing(paired->device);
      co_return;
    } else if (auto* failed = std::get_if<agent::PairingStageCase::failed>(&stage)) {
      {
        std::lock_guard lock(self->mutex_);
        self->awaitsConfirmation_ = false;
      }
      self->note("pairing did not happen: " + failureName(failed->failure));
    }
  }
}

Async<void> HeadlessFront::listDevices() {
  std::shared_ptr<AgentRuntime> runtime;
  {
    std::lock_guard lock(mutex_);
    runtime = runtime_;
  }
  auto trustStore = runtime->composition().trustStore;
  auto work = runtime->composition().storageWork;
  auto read = [trustStore]() { return trustStore->allDevices(); };
  auto devices = co_await work->run(std::move(read));
  if (!devices || !*devices) {
    print("the paired devices could not be read\n");
    co_return;
  }
  std::string text = fmt::format("paired devices: {}\n", (*devices)->size());
  for (const auto& device : **devices) {
    text += "  " + device.id.rawValue + "  " + device.name() + (device.isRevoked ? "  (revoked)" : "") + "\n";
  }
  print(text);
}

Async<void> HeadlessFront::revoke(std::string device) {
  if (device.empty()) {
    print("revoke needs a device id (see devices)\n");
    co_return;
  }
  std::shared_ptr<AgentRuntime> runtime;
  {
    std::lock_guard lock(mutex_);
    runtime = runtime_;
  }
  auto trustStore = runtime->composition().trustStore;
  auto work = runtime->composition().storageWork;
  auto find = [trustStore, device]() {
    auto found = trustStore->device(domain::DeviceID(device));
    return found && *found && !(**found).isRevoked;
  };
  auto known = co_await work->run(std::move(find));
  if (!known || !*known) {
    print("no paired device " + device + " (see devices)\n");
    co_return;
  }
  (void)co_await runtime->revoke(domain::DeviceID(device), false);
}

Async<void> HeadlessFront::autostart(std::string argument) {
  if (argument != "on" && argument != "off") {
    print("autostart needs on or off\n");
    co_return;
  }
  std::shared_ptr<AgentRuntime> runtime;
  {
    std::lock_guard lock(mutex_);
    runtime = runtime_;
  }
  auto changed = co_await runtime->setAutostart(argument == "on");
  if (!changed) note("start at login could not be changed: " + changed.error());
}

}  // namespace qv::app
