// The owner's seven switches for risky abilities, and the set of those that are on.
#pragma once

#include <map>
#include <string>

#include "core/Enum.h"
#include "core/Record.h"

namespace qv::domain {

QV_ENUM(AgentAbility, terminateProcesses, manageProcesses, enterSecrets, continueTerminalSessions, previewLocalPorts,
        changeDatabases, readSimulatorDatabases)

struct AgentPermissions {
  qv::EnumSet<AgentAbility> enabled;

  // Nothing is on until the owner turns it on.
  static const AgentPermissions none;
  static const AgentPermissions all;

  // The reverse of `flags`: only entries that name an ability exactly and are true turn it on.
  static AgentPermissions fromFlags(const std::map<std::string, bool>& flags);

  bool allows(AgentAbility ability) const { return enabled.contains(ability); }
  void set(AgentAbility ability, bool isEnabled);
  AgentPermissions setting(AgentAbility ability, bool isEnabled) const;
  // One entry per ability, the ones that are off included: the form devices receive.
  std::map<std::string, bool> flags() const;

  friend bool operator==(const AgentPermissions&, const AgentPermissions&) = default;
};

inline const AgentPermissions AgentPermissions::none{};
inline const AgentPermissions AgentPermissions::all{qv::EnumSet<AgentAbility>::all()};

QV_RECORD(AgentPermissions, enabled)

}  // namespace qv::domain
