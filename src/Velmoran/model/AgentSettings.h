// The owner's settings the agent model reads and writes in the settings store, with their defaults,
// clamps and units, read anew on every call.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/settings/SettingsStore.h"

namespace qv::app {

struct SettingKey {
  static constexpr std::string_view terminalIdleTimeout = "terminal.idleTimeout";
  static constexpr std::string_view terminalScrollbackMiB = "terminal.scrollbackMiB";
  static constexpr std::string_view keepsScreenUnlocked = "lifecycle.keepsScreenUnlocked";
  static constexpr std::string_view deviceLimit = "connections.deviceLimit";
  static constexpr std::string_view requiresDeviceLocation = "connections.requiresDeviceLocation";
  static constexpr std::string_view accessJournalEnabled = "journal.accessEnabled";
  static constexpr std::string_view diagnosticsDetailed = "diagnostics.detailed";
};

// A terminal idle time-out in seconds; absent means terminal sessions never time out.
using IdleTimeout = std::optional<std::chrono::duration<double>>;

class AgentSettings {
 public:
  static constexpr std::chrono::duration<double> defaultIdleTimeout{86400};
  static constexpr std::int64_t mebibyte = 1048576;
  static constexpr std::int64_t defaultScrollbackMiB = 64;
  static constexpr std::int64_t largestScrollbackMiB = 1024;

  explicit AgentSettings(std::shared_ptr<platform::SettingsStore> store) : store_(std::move(store)) {}

  // 86400 s when nothing is stored; a stored number above 0 as it is; 0, less, or no number: none.
  IdleTimeout idleTimeout() const;
  // Stores the seconds, 0 for none.
  void setIdleTimeout(IdleTimeout timeout);

  // True when nothing is stored.
  bool keepsScreenUnlocked() const;
  void setKeepsScreenUnlocked(bool keeps);

  // Below 1 MiB (or nothing stored): 64 MiB; 1 or 2: 2 MiB; at most 1024 MiB; in bytes.
  std::int64_t scrollbackBytes() const;

  // True when nothing is stored.
  bool accessJournalEnabled() const;
  void setAccessJournalEnabled(bool enabled);

  // False when nothing is stored.
  bool diagnosticsDetailed() const;
  void setDiagnosticsDetailed(bool detailed);

  // The stored limit as the acceptor takes it: 1 when nothing or less than 1 is stored.
  std::int64_t deviceLimit() const;
  // Below 2 becomes 1, above 5 becomes 5, the largest integer (no limit) stays; stores and returns it.
  std::int64_t setDeviceLimit(std::int64_t requested);

  // False when nothing is stored.
  bool requiresDeviceLocation() const;
  // Stores the value only when it differs from the stored one; true when it did.
  bool setRequiresDeviceLocation(bool required);

  const std::shared_ptr<platform::SettingsStore>& store() const { return store_; }

 private:
  // The stored value read as a number: numbers as they are, Bools as 0 or 1, numeric texts converted,
  // anything else 0. None when nothing is stored.
  std::optional<double> number(std::string_view key) const;
  std::optional<std::int64_t> integer(std::string_view key) const;
  std::optional<bool> boolean(std::string_view key) const;

  std::shared_ptr<platform::SettingsStore> store_;
};

}  // namespace qv::app
