// The derived properties of session states and the pause rules of sessions and their events.
#include "domain/AISession.h"

namespace qv::domain {

bool isAwaiting(const AISessionState& state) {
  return std::holds_alternative<AISessionStateCase::awaitingInput>(state) ||
         std::holds_alternative<AISessionStateCase::awaitingApproval>(state);
}

bool isLive(const AISessionState& state) {
  return std::holds_alternative<AISessionStateCase::starting>(state) ||
         std::holds_alternative<AISessionStateCase::working>(state) || isAwaiting(state);
}

bool isTerminal(const AISessionOrigin& origin) {
  return std::holds_alternative<AISessionOriginCase::terminal>(origin);
}

AISessionEvent::AISessionEvent(AISessionID session, AISessionState state, std::optional<Pause> pause,
                               std::optional<qv::Timestamp> settledAt, std::optional<std::int64_t> turn,
                               std::optional<std::string> title)
    : session_(std::move(session)),
      state_(std::move(state)),
      pause_(isAwaiting(state_) ? std::optional(pause.value_or(Pause::question)) : std::nullopt),
      settledAt_(settledAt),
      turn_(turn),
      title_(std::move(title)) {}

AISessionEvent AISessionEvent::withTitle(std::optional<std::string> title) const {
  return AISessionEvent(session_, state_, pause_, settledAt_, turn_, std::move(title));
}

AISession::AISession(Fields fields) : fields_(std::move(fields)) {
  if (!isAwaiting(fields_.state)) fields_.pause.reset();
}

bool operator==(const AISession& a, const AISession& b) {
  const auto& x = a.fields_;
  const auto& y = b.fields_;
  return x.id == y.id && x.tool == y.tool && x.workspace == y.workspace && x.title == y.title &&
         x.state == y.state && x.startedAt == y.startedAt && x.lastEventAt == y.lastEventAt &&
         x.origin == y.origin && x.isResumable == y.isResumable && x.pause == y.pause && x.folder == y.folder;
}

}  // namespace qv::domain
