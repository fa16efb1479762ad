// The one place that names every file and folder the agent keeps directly in its data folder. It
// reads, writes and creates nothing below the root: each owner creates what it needs when it writes.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/datafolder/DataFolder.h"

namespace qv::agent {

struct AgentStorageLayout {
  // The data folder.
  std::filesystem::path root;

  // The names are part of the on-disk format: files of an earlier run are found only under them.
  // Folders end with a separator; files do not.
  std::filesystem::path workspaces() const { return file("workspaces.json"); }
  std::filesystem::path aiArchive() const { return folder("ai-archive"); }
  std::filesystem::path attachments() const { return folder("attachments"); }
  std::filesystem::path databaseExports() const { return folder("database-exports"); }
  std::filesystem::path terminalSpill() const { return folder("terminal-spill"); }
  std::filesystem::path sessionHolder() const { return folder("session-holder"); }
  std::filesystem::path terminalLinks() const { return folder("terminal-links"); }
  std::filesystem::path aiProfiles() const { return folder("ai-profiles"); }
  std::filesystem::path aiCustomTools() const { return file("ai-tools.json"); }
  std::filesystem::path rendezvous() const { return file("rendezvous.json"); }
  std::filesystem::path nodeDirectory() const { return file("node-directory.json"); }
  std::filesystem::path serviceManifest() const { return file("service-manifest.json"); }
  std::filesystem::path uploadStaging() const { return file("upload-staging.json"); }
  std::filesystem::path securityLog() const { return file("security-log.jsonl"); }
  std::filesystem::path managedProcesses() const { return file("managed-processes.json"); }
  std::filesystem::path databaseConnections() const { return file("database-connections.json"); }
  std::filesystem::path pushRecipients() const { return file("push-recipients.json"); }
  std::filesystem::path notificationRules() const { return file("notification-rules.json"); }
  std::filesystem::path eventHistory() const { return file("event-history.json"); }
  std::filesystem::path activityJournal() const { return file("activity-journal.json"); }
  std::filesystem::path accessJournal() const { return folder("access"); }
  std::filesystem::path buildWatch() const { return file("build-watch.json"); }
  std::filesystem::path buildWatchlist() const { return file("build-watchlist.json"); }
  std::filesystem::path buildRunWatchlist() const { return file("build-run-watchlist.json"); }
  std::filesystem::path updates() const { return folder("updates"); }
  std::filesystem::path diagnostics() const { return folder("diagnostics"); }

  // The data folder below the user's data home ($XDG_DATA_HOME, else ~/.local/share), not created
  // here; none when the environment names no usable home.
  static std::optional<AgentStorageLayout> applicationSupport(
      const platform::EnvironmentReading& environment = platform::processEnvironment);

  friend bool operator==(const AgentStorageLayout&, const AgentStorageLayout&) = default;

 private:
  std::filesystem::path file(std::string_view name) const { return root / name; }
  std::filesystem::path folder(std::string_view name) const { return root / name / ""; }
};

// The layout the agent runs with, and the note the interface shows when it is only a temporary one.
struct ResolvedStorage {
  static constexpr std::string_view unavailableNote =
      "the data folder is unavailable: workspaces and the journal will not survive a restart";

  AgentStorageLayout layout;
  // Empty when the real data folder is used.
  std::optional<std::string> storageFailure;

  // The data folder, or a private temporary one (0700: a folder in $XDG_RUNTIME_DIR, else a fresh one
  // made with mkdtemp, never a fixed name in the shared temporary folder).
  static ResolvedStorage resolve(const platform::EnvironmentReading& environment = platform::processEnvironment);
};

}  // namespace qv::agent

template <>
struct std::hash<qv::agent::AgentStorageLayout> {
  std::size_t operator()(const qv::agent::AgentStorageLayout& layout) const noexcept {
    return std::filesystem::hash_value(layout.root);
  }
};
