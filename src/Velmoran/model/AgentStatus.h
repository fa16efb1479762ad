// The agent's run status, its one-line text, its log line and the tray symbol derived from it.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace qv::app {

namespace AgentStatusCase {
// The agent is starting; the first status.
struct starting {
  friend bool operator==(const starting&, const starting&) = default;
};
// The agent accepts connections on this listener port.
struct ready {
  std::uint16_t port = 0;
  friend bool operator==(const ready&, const ready&) = default;
};
// The agent could not start; the text says why.
struct failed {
  std::string text;
  friend bool operator==(const failed&, const failed&) = default;
};
}  // namespace AgentStatusCase

using AgentStatus = std::variant<AgentStatusCase::starting, AgentStatusCase::ready, AgentStatusCase::failed>;

// "Ready · port 4242", "Error: <text>" or "Starting…".
std::string statusTitle(const AgentStatus& status);

// The name of the tray symbol: a warning when failed, an hourglass while starting, and when ready a
// computer alone or a computer with a phone once at least one session is active.
std::string statusSymbolName(const AgentStatus& status, std::int64_t activeSessions);

// The port of a ready status, none otherwise.
inline const AgentStatusCase::ready* readyStatus(const AgentStatus& status) {
  return std::get_if<AgentStatusCase::ready>(&status);
}

}  // namespace qv::app
