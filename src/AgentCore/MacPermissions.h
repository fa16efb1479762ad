// The privacy permissions the agent works better with, their last known status, what the owner was
// asked, and the gate that lets a first start wait for the owner's local-network decision.
#pragma once

#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "Concurrency/Actor.h"
#include "Concurrency/Badge.h"
#include "core/Enum.h"
#include "platform/datafolder/DataFolder.h"
#include "platform/settings/SettingsStore.h"

namespace qv::agent {

// In the order of every loop over them.
QV_ENUM(MacPermission, localNetwork, documents, desktop, downloads, fullDiskAccess)

// notAsked: never asked; granted and denied: what a probe found; unknown: asked, but no probe can tell.
enum class MacPermissionStatus { notAsked, granted, denied, unknown };

// Full Disk Access cannot be asked for with a prompt: asking opens the settings instead.
constexpr bool isGrantedInSettings(MacPermission permission) { return permission == MacPermission::fullDiskAccess; }
// The anchor of the permission's page in the system's privacy settings.
std::string_view settingsAnchor(MacPermission permission);
// The user folder a folder permission guards ($XDG_DOCUMENTS_DIR and its kin, else the usual name in
// the home folder); none for the others or without a home.
std::optional<std::filesystem::path> permissionFolder(
    MacPermission permission, const platform::EnvironmentReading& environment = platform::processEnvironment);

class MacPermissionMemory {
 public:
  virtual ~MacPermissionMemory() = default;
  virtual std::set<MacPermission> askedPermissions() const = 0;
  virtual void rememberAsked(const std::set<MacPermission>& asked) = 0;
  virtual bool introduced() const = 0;
  virtual void markIntroduced() = 0;
};

// "permissions.asked" (the raw names, sorted) and "permissions.introduced" in the owner's settings.
class DefaultsPermissionMemory final : public MacPermissionMemory {
 public:
  explicit DefaultsPermissionMemory(std::shared_ptr<platform::SettingsStore> defaults) : defaults_(std::move(defaults)) {}
  // Names that are no permission are skipped, and dropped at the next write.
  std::set<MacPermission> askedPermissions() const override;
  void rememberAsked(const std::set<MacPermission>& asked) override;
  bool introduced() const override;
  void markIntroduced() override;

 private:
  std::shared_ptr<platform::SettingsStore> defaults_;
};

class MacPermissionSystem {
 public:
  virtual ~MacPermissionSystem() = default;
  virtual concurrency::Async<MacPermissionStatus> status(MacPermission permission) = 0;
  // Makes the system ask the owner (or opens the settings) and returns when that step is done.
  virtual concurrency::Async<void> request(MacPermission permission) = 0;
  virtual concurrency::Async<void> openSettings(MacPermission permission) = 0;
  // A probe that can never make the system ask the owner lets a refresh probe every permission, asked
  // before or not.
  virtual bool probesWithoutAsking() const { return false; }
};

class MacPermissionsModel final : public concurrency::Actor, public std::enable_shared_from_this<MacPermissionsModel> {
 public:
  static std::shared_ptr<MacPermissionsModel> make(const concurrency::Executor& executor,
                                                   std::shared_ptr<MacPermissionSystem> system,
                                                   std::shared_ptr<MacPermissionMemory> memory,
                                                   bool awaitsNetworkDecision);
  MacPermissionsModel(concurrency::Badge<MacPermissionsModel>, const concurrency::Executor& executor,
                      std::shared_ptr<MacPermissionSystem> system, std::shared_ptr<MacPermissionMemory> memory,
                      bool awaitsNetworkDecision);
  ~MacPermissionsModel();

  concurrency::Async<std::map<MacPermission, MacPermissionStatus>> statuses();
  // notAsked for a permission without an entry.
  concurrency::Async<MacPermissionStatus> status(MacPermission permission);
  concurrency::Async<std::optional<MacPermission>> requesting();
  concurrency::Async<bool> needsIntroduction();
  // Probes, one after another, the permissions asked before and always Full Disk Access; every
  // permission where probing asks the owner nothing.
  concurrency::Async<void> refresh();
  // Ignored while another request runs.
  concurrency::Async<void> request(MacPermission permission);
  concurrency::Async<void> openSettings(MacPermission permission);
  // The owner has seen the permissions; opens the local-network gate for good.
  concurrency::Async<void> markIntroduced();
  // Closes the gate on a first run: never introduced and local network never asked.
  concurrency::Async<void> armNetworkDecision();
  // Returns at once while the gate is open, else when it opens.
  concurrency::Async<void> networkDecision();

 private:
  std::map<MacPermission, MacPermissionStatus> statusesOnStrand() const { return statuses_; }
  MacPermissionStatus statusOnStrand(MacPermission permission) const;
  std::optional<MacPermission> requestingOnStrand() const { return requesting_; }
  bool needsIntroductionOnStrand() const { return !memory_->introduced(); }
  concurrency::Async<void> refreshOnStrand();
  concurrency::Async<void> requestOnStrand(MacPermission permission);
  void markIntroducedOnStrand();
  void armNetworkDecisionOnStrand();
  concurrency::Async<void> networkDecisionOnStrand();
  void resolveNetworkDecision();

  std::map<MacPermission, MacPermissionStatus> statuses_;
  std::optional<MacPermission> requesting_;
  std::shared_ptr<MacPermissionSystem> system_;
  std::shared_ptr<MacPermissionMemory> memory_;
  std::set<MacPermission> asked_;
  std::deque<concurrency::Waiter<>> networkWaiters_;
  bool networkDecided_ = true;
};

}  // namespace qv::agent
