// The owner's ability switches and their dictionary form.
#include "domain/AgentPermissions.h"

namespace qv::domain {

AgentPermissions AgentPermissions::fromFlags(const std::map<std::string, bool>& flags) {
  AgentPermissions permissions;
  for (const auto& [name, isOn] : flags) {
    if (!isOn) continue;
    if (auto ability = qv::fromRaw<AgentAbility>(name)) permissions.enabled.insert(*ability);
  }
  return permissions;
}

void AgentPermissions::set(AgentAbility ability, bool isEnabled) {
  if (isEnabled)
    enabled.insert(ability);
  else
    enabled.erase(ability);
}

AgentPermissions AgentPermissions::setting(AgentAbility ability, bool isEnabled) const {
  AgentPermissions copy = *this;
  copy.set(ability, isEnabled);
  return copy;
}

std::map<std::string, bool> AgentPermissions::flags() const {
  std::map<std::string, bool> result;
  for (AgentAbility ability : qv::allCases<AgentAbility>())
    result.emplace(std::string(qv::rawValue(ability)), enabled.contains(ability));
  return result;
}

}  // namespace qv::domain
