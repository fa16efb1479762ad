// Texts derived from the run status.
#include "Velmoran/model/AgentStatus.h"

#include <fmt/format.h>

namespace qv::app {

std::string statusTitle(const AgentStatus& status) {
  if (const auto* ready = std::get_if<AgentStatusCase::ready>(&status)) {
    return fmt::format("Ready \u00B7 port {}", ready->port);
  }
  if (const auto* failed = std::get_if<AgentStatusCase::failed>(&status)) {
    return "Error: " + failed->text;
  }
  return "Starting\u2026";
}

std::string statusSymbolName(const AgentStatus& status, std::int64_t activeSessions) {
  if (std::holds_alternative<AgentStatusCase::failed>(status)) return "exclamationmark.triangle";
  if (std::holds_alternative<AgentStatusCase::starting>(status)) return "hourglass";
  return activeSessions < 1 ? "desktopcomputer" : "laptopcomputer.and.iphone";
}

}  // namespace qv::app
