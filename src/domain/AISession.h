// AI sessions as the agent supervises them: their states, the events that announce a change, and where
// a session came from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/Enum.h"
#include "core/Time.h"
#include "core/Variant.h"
#include "domain/AITool.h"
#include "domain/ApprovalRequest.h"
#include "domain/Identifiers.h"
#include "domain/ScreenRequest.h"

namespace qv::domain {

namespace AISessionStateCase {
QV_UNIT_CASE(starting)
QV_UNIT_CASE(working)
struct awaitingInput {
  SessionWording prompt;
  friend bool operator==(const awaitingInput&, const awaitingInput&) = default;
};
struct awaitingApproval {
  ApprovalRequest request;
  friend bool operator==(const awaitingApproval&, const awaitingApproval&) = default;
};
struct finished {
  std::optional<SessionWording> summary;
  friend bool operator==(const finished&, const finished&) = default;
};
struct failed {
  SessionWording reason;
  friend bool operator==(const failed&, const failed&) = default;
};
QV_UNIT_CASE(stopped)
}  // namespace AISessionStateCase

using AISessionState =
    std::variant<AISessionStateCase::starting, AISessionStateCase::working, AISessionStateCase::awaitingInput,
                 AISessionStateCase::awaitingApproval, AISessionStateCase::finished,
                 AISessionStateCase::failed, AISessionStateCase::stopped>;

// Waiting for typed input or for a decision.
bool isAwaiting(const AISessionState& state);
// Not yet finished, failed or stopped.
bool isLive(const AISessionState& state);

// Why a waiting session waits.
QV_ENUM(AISessionPause, question, turnEnded, resumed, ready)

namespace AISessionOriginCase {
QV_UNIT_CASE(launched)
// Taken over from a tool already running in this terminal session.
struct terminal {
  TerminalSessionID session;
  friend bool operator==(const terminal&, const terminal&) = default;
};
}  // namespace AISessionOriginCase

using AISessionOrigin = std::variant<AISessionOriginCase::launched, AISessionOriginCase::terminal>;

bool isTerminal(const AISessionOrigin& origin);

// One announced state change. A waiting state always says why it waits (a question unless told
// otherwise); any other state carries no pause.
class AISessionEvent {
 public:
  using Pause = AISessionPause;

  AISessionEvent(AISessionID session, AISessionState state, std::optional<Pause> pause = std::nullopt,
                 std::optional<qv::Timestamp> settledAt = std::nullopt,
                 std::optional<std::int64_t> turn = std::nullopt,
                 std::optional<std::string> title = std::nullopt);

  const AISessionID& session() const { return session_; }
  const AISessionState& state() const { return state_; }
  std::optional<Pause> pause() const { return pause_; }
  // For a waiting state, when the tool's output last changed before it began to wait.
  std::optional<qv::Timestamp> settledAt() const { return settledAt_; }
  // The user turns the session had when the event was made.
  std::optional<std::int64_t> turn() const { return turn_; }
  // A new title, when the event announces one.
  const std::optional<std::string>& title() const { return title_; }

  AISessionEvent withTitle(std::optional<std::string> title) const;

  friend bool operator==(const AISessionEvent&, const AISessionEvent&) = default;

 private:
  AISessionID session_;
  AISessionState state_;
  std::optional<Pause> pause_;
  std::optional<qv::Timestamp> settledAt_;
  std::optional<std::int64_t> turn_;
  std::optional<std::string> title_;
};

// One supervised session as the session service lists it. Only a waiting session keeps a pause, and
// it may leave it open.
class AISession {
 public:
  struct Fields {
    AISessionID id;
    AITool tool;
    WorkspaceID workspace;
    std::string title;
    AISessionState state;
    qv::Timestamp startedAt;
    qv::Timestamp lastEventAt;
    AISessionOrigin origin;
    bool isResumable = false;
    std::optional<AISessionPause> pause;
    // The folder the tool works in, as display text.
    std::optional<std::string> folder;
  };

  explicit AISession(Fields fields);

  const AISessionID& id() const { return fields_.id; }
  const AITool& tool() const { return fields_.tool; }
  const WorkspaceID& workspace() const { return fields_.workspace; }
  const std::string& title() const { return fields_.title; }
  const AISessionState& state() const { return fields_.state; }
  qv::Timestamp startedAt() const { return fields_.startedAt; }
  qv::Timestamp lastEventAt() const { return fields_.lastEventAt; }
  const AISessionOrigin& origin() const { return fields_.origin; }
  bool isResumable() const { return fields_.isResumable; }
  std::optional<AISessionPause> pause() const { return fields_.pause; }
  const std::optional<std::string>& folder() const { return fields_.folder; }

  friend bool operator==(const AISession& a, const AISession& b);

 private:
  Fields fields_;
};

}  // namespace qv::domain
