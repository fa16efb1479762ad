// Deriving a session's activity from its snapshot.
#include "domain/TerminalActivity.h"

namespace qv::domain {

TerminalActivity activity(const TerminalSession& session, qv::Timestamp now, qv::Duration stalledAfter) {
  if (!qv::is<TerminalSessionStateCase::running>(session.state)) return TerminalActivityCase::finished{};
  if (session.hasForegroundWork) {
    if (!session.lastOutputAt) return TerminalActivityCase::working{};
    const auto silence = now - *session.lastOutputAt;
    const auto threshold = std::chrono::duration_cast<std::chrono::seconds>(stalledAfter);
    if (silence > threshold) return TerminalActivityCase::stalled{};
    return TerminalActivityCase::working{};
  }
  if (session.lastCommandExitCode && *session.lastCommandExitCode != 0)
    return TerminalActivityCase::failed{*session.lastCommandExitCode};
  return TerminalActivityCase::idle{};
}

}  // namespace qv::domain
