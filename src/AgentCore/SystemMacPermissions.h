// The permission probes of this computer: a browse for the agent's own discovery service for local
// network access, a folder listing for the user folders. Full Disk Access has no counterpart here and
// reads as granted; there is no settings page to open, and no probe asks the owner anything.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "AgentCore/MacPermissions.h"
#include "Concurrency/BlockingIOExecutor.h"

namespace qv::agent {

// What a browse for a local service type reports, possibly several times and from any thread.
enum class BrowseEvent { found, policyDenied, failed };

// A running browse; destroying it stops the browse and its reports.
class BrowseSession {
 public:
  virtual ~BrowseSession() = default;
};

// Served by the local discovery module's browser.
class LocalServiceBrowsing {
 public:
  virtual ~LocalServiceBrowsing() = default;
  virtual std::unique_ptr<BrowseSession> browse(std::string serviceType, std::function<void(BrowseEvent)> report) = 0;
};

class SystemMacPermissions final : public MacPermissionSystem {
 public:
  static constexpr std::string_view agentServiceType = "_quorvantel._udp";
  static constexpr std::chrono::milliseconds browseLimit{3000};

  // Without a browser (no discovery daemon) local network access is unknown at once.
  SystemMacPermissions(std::shared_ptr<LocalServiceBrowsing> browser, std::shared_ptr<concurrency::BlockingIOExecutor> blocking,
                       std::string serviceType = std::string(agentServiceType),
                       platform::EnvironmentReading environment = platform::processEnvironment,
                       std::chrono::milliseconds browseLimit = SystemMacPermissions::browseLimit);

  concurrency::Async<MacPermissionStatus> status(MacPermission permission) override;
  // Nothing on this system prompts the owner: a folder is listed once, the rest return at once.
  concurrency::Async<void> request(MacPermission permission) override;
  concurrency::Async<void> openSettings(MacPermission permission) override;
  bool probesWithoutAsking() const override { return true; }

  // Any result is granted, the policy's refusal denied, a failure or the time limit unknown; the first
  // of them wins and stops the browse.
  concurrency::Async<MacPermissionStatus> localNetwork();
  // Granted when the folder can be listed, unknown when it does not exist (nothing to grant), else denied.
  concurrency::Async<MacPermissionStatus> folderStatus(MacPermission permission);

 private:
  std::shared_ptr<LocalServiceBrowsing> browser_;
  std::shared_ptr<concurrency::BlockingIOExecutor> blocking_;
  std::string serviceType_;
  platform::EnvironmentReading environment_;
  std::chrono::milliseconds browseLimit_;
};

}  // namespace qv::agent
