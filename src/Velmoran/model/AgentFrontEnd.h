// What a front end (the desktop shell or the terminal) sees of the agent model: snapshots to render and
// owner actions to start. Actions return at once; their outcome shows in a later snapshot (most write a
// recent-events note). Nothing here depends on a toolkit or on the agent's event loop.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Velmoran/model/AgentSnapshot.h"

namespace qv::app {

// Ends a subscription when destroyed or reset.
class SnapshotSubscription {
 public:
  SnapshotSubscription() = default;
  explicit SnapshotSubscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  SnapshotSubscription(SnapshotSubscription&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
  SnapshotSubscription& operator=(SnapshotSubscription&& other) noexcept {
    if (this != &other) {
      reset();
      cancel_ = std::exchange(other.cancel_, nullptr);
    }
    return *this;
  }
  SnapshotSubscription(const SnapshotSubscription&) = delete;
  SnapshotSubscription& operator=(const SnapshotSubscription&) = delete;
  ~SnapshotSubscription() { reset(); }

  void reset() {
    if (auto cancel = std::exchange(cancel_, nullptr)) cancel();
  }

 private:
  std::function<void()> cancel_;
};

class AgentFrontEnd {
 public:
  using SnapshotHandler = std::function<void(std::shared_ptr<const AgentSnapshot>)>;
  using ExportHandler = std::function<void(std::string)>;

  virtual ~AgentFrontEnd() = default;

  // The latest snapshot; callable from any thread.
  virtual std::shared_ptr<const AgentSnapshot> snapshot() const = 0;
  // `handler` gets the current snapshot, then each new one when something changed, on the model's own
  // thread: a toolkit front end hands it over to its user-interface thread. After the subscription ends
  // the handler is not called again, except for a call already under way on the model's thread.
  virtual SnapshotSubscription subscribe(SnapshotHandler handler) = 0;

  // Pairing: a fresh invitation (only while the agent is ready), closing the pairing window, and the
  // owner's answer to the symbols.
  virtual void createInvitation() = 0;
  // The same, and `finished` once the attempt has ended (made, failed or skipped), on the model's thread.
  virtual void createInvitationThen(std::function<void()> finished) {
    createInvitation();
    if (finished) finished();
  }
  virtual void endPairing() = 0;
  virtual void confirmPairing() = 0;
  virtual void rejectPairing() = 0;

  // Paired devices.
  virtual void revokeDevice(domain::DeviceID device) = 0;
  // Absent, empty or blank removes the owner's name for the device.
  virtual void setDeviceName(domain::DeviceID device, std::optional<std::string> name) = 0;

  // Settings and switches.
  virtual void setTerminalIdleTimeout(IdleTimeout timeout) = 0;
  virtual void setKeepsScreenUnlocked(bool keeps) = 0;
  virtual void setDeviceLimit(std::int64_t limit) = 0;
  virtual void setRequiresDeviceLocation(bool required) = 0;
  virtual void setAbility(domain::AgentAbility ability, bool enabled) = 0;
  virtual void setStartAtLogin(bool enabled) = 0;
  // Reads the login item's state again.
  virtual void refreshStartAtLogin() = 0;

  // Privacy permissions: probe again, ask the system, open the system's settings page, and record that
  // the owner has seen the permissions window.
  virtual void refreshHostPermissions() = 0;
  virtual void requestHostPermission(HostPermission permission) = 0;
  virtual void openHostPermissionSettings(HostPermission permission) = 0;
  virtual void finishPermissionsIntroduction() = 0;

  // The access journal: the filter (a different one reloads the records), the switch and the export,
  // whose text `done` receives on the model's thread.
  virtual void setAccessFilter(agent::AccessQuery filter) = 0;
  virtual void setAccessJournalEnabled(bool enabled) = 0;
  virtual void exportAccessJournal(ExportHandler done) = 0;

  // Diagnostics: the detailed switch and today's log file (which may not exist yet).
  virtual void setDiagnosticsDetailed(bool detailed) = 0;
  virtual std::filesystem::path diagnosticsLogPath() const = 0;

  // Shared folders and their access rules.
  virtual void addWorkspace(std::filesystem::path folder) = 0;
  virtual void setWorkspaceWritable(bool writable, domain::WorkspaceID workspace) = 0;
  virtual void setWorkspaceAllowsExport(bool allowed, domain::WorkspaceID workspace) = 0;
  virtual void addAccessRule(std::filesystem::path folder, domain::WorkspaceID workspace, bool writable) = 0;
  virtual void removeAccessRule(std::vector<std::string> components, domain::WorkspaceID workspace) = 0;
  virtual void removeWorkspace(domain::WorkspaceID workspace) = 0;

  // Rendezvous nodes: what the panel shows as it opens (the list, live nodes, troubles and update
  // advice), and a speed check of the signalling nodes; `finished` runs on the model's thread once the
  // snapshot shows the outcome. A front end without nodes has nothing to do.
  virtual void refreshNodes(std::function<void()> finished) {
    if (finished) finished();
  }
  virtual void checkNodeSpeeds(std::function<void()> finished) {
    if (finished) finished();
  }
};

}  // namespace qv::app
