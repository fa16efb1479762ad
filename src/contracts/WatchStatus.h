// The watch's one-glance overview: what waits for the owner, the AI sessions, the terminals, the paired
// computers and whether the agent can be reached, each record bounded by construction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/NotificationPayload.h"
#include "contracts/WatchProgress.h"
#include "core/CoderFwd.h"
#include "core/Enum.h"
#include "core/Record.h"
#include "core/Time.h"
#include "core/Uuid.h"

namespace qv::contracts {

struct AISessionDTO;
struct ApprovalRequestDTO;

// Text lengths count user-perceived characters; the builders cut, decoding keeps what it reads.
struct WatchStatus {
  // Characters kept of a session's, waiting item's or terminal's title and of a computer's name.
  static constexpr std::int64_t titleLimit = 40;
  static constexpr std::int64_t waitingLimit = 5;
  static constexpr std::int64_t terminalLimit = 5;
  static constexpr std::int64_t sessionLimit = 8;
  static constexpr std::int64_t macLimit = 6;

  struct Session {
    // Any other text reads as unknown.
    QV_NESTED_ENUM(Activity, starting, working, awaitingApproval, awaitingInput, finished, failed, stopped, unknown)
    QV_NESTED_ENUM_TOLERANT(Activity, unknown)

    static constexpr std::int64_t detailLimit = 120;

    qv::Uuid id;
    std::string tool;
    std::string title;
    Activity activity = Activity::unknown;
    qv::Timestamp since{};
    // Trimmed at both ends; a summary, an approval's description or the tool's question.
    std::optional<std::string> detail;
    std::optional<qv::Uuid> terminal;
    std::optional<NotificationPayload::ApprovalSummary> approval;
    // Only ever true or absent, and only while the session awaits input.
    std::optional<bool> turnEnded;
    std::optional<bool> ready;

    // The title cut to 40, the detail trimmed and cut to 120 (absent when blank); turnEnded is marked
    // for a session awaiting input whose turn ended or that is ready, ready only for a ready one.
    static Session make(qv::Uuid id, std::string tool, std::string_view title, Activity activity,
                        qv::Timestamp since, const std::optional<std::string>& detail,
                        std::optional<qv::Uuid> terminal, std::optional<NotificationPayload::ApprovalSummary> approval,
                        bool turnEnded, bool ready);
    // The watch record of an AI session, its detail taken from its state.
    static Session from(const AISessionDTO& session);
    // Waiting sessions first, then running ones, then ended ones; newest first within each.
    static bool isOrderedBefore(const Session& first, const Session& second);

    static constexpr bool isWaiting(Activity activity) {
      return activity == Activity::awaitingApproval || activity == Activity::awaitingInput;
    }
    static constexpr bool isFinal(Activity activity) {
      return activity == Activity::finished || activity == Activity::failed || activity == Activity::stopped;
    }
    bool isTurnEnded() const { return activity == Activity::awaitingInput && turnEnded == true; }
    bool isReady() const { return activity == Activity::awaitingInput && ready == true; }

    friend bool operator==(const Session&, const Session&) = default;
  };

  struct Mac {
    std::string id;
    std::string name;
    bool isCurrent = false;
    std::optional<qv::Timestamp> lastConnectedAt;

    static Mac make(std::string id, std::string_view name, bool isCurrent, std::optional<qv::Timestamp> lastConnectedAt);
    friend bool operator==(const Mac&, const Mac&) = default;
  };

  struct Waiting {
    QV_NESTED_ENUM(Need, approval, input, secret)
    QV_NESTED_ENUM(Kind, aiSession, terminal)

    qv::Uuid id;
    std::string tool;
    std::string title;
    Need need = Need::input;
    qv::Timestamp since{};
    // Travels as "kind"; absent means an AI session.
    std::optional<Kind> storedKind;

    static Waiting make(qv::Uuid id, std::string tool, std::string_view title, Need need, qv::Timestamp since,
                        std::optional<Kind> kind);
    // The item of a session that waits for an approval or for input; none for any other session.
    static std::optional<Waiting> from(const Session& session);
    // Approvals, then inputs, then secrets; oldest first within each.
    static bool isOrderedBefore(const Waiting& first, const Waiting& second);

    Kind kind() const { return storedKind.value_or(Kind::aiSession); }
    friend bool operator==(const Waiting&, const Waiting&) = default;
  };

  struct Terminal {
    qv::Uuid id;
    std::string title;
    bool isBusy = false;
    std::optional<qv::Timestamp> lastOutputAt;
    std::optional<WatchProgress> progress;

    static Terminal make(qv::Uuid id, std::string_view title, bool isBusy, std::optional<qv::Timestamp> lastOutputAt,
                         std::optional<WatchProgress> progress);
    friend bool operator==(const Terminal&, const Terminal&) = default;
  };

  std::vector<Waiting> waiting;
  bool isAgentReachable = false;
  std::optional<std::string> agentName;
  // Only while the agent cannot be reached.
  std::optional<std::string> connectingTo;
  std::vector<Terminal> terminals;
  qv::Timestamp takenAt{};
  std::vector<Session> sessions;
  std::vector<Mac> macs;

  // The lists kept in the given order and capped (5 waiting, 5 terminals, 8 sessions, 6 computers); the
  // connection target dropped while the agent is reachable.
  static WatchStatus make(std::vector<Waiting> waiting, bool isAgentReachable, qv::Timestamp takenAt,
                          std::optional<std::string> agentName, std::vector<Terminal> terminals,
                          std::vector<Session> sessions, std::vector<Mac> macs,
                          std::optional<std::string> connectingTo);
  // What to show when no agent answers: only the computers, none of them current.
  static WatchStatus unreachable(qv::Timestamp takenAt, const std::vector<Mac>& macs);
  static WatchStatus connecting(std::string to, qv::Timestamp takenAt, const std::vector<Mac>& macs);

  friend bool operator==(const WatchStatus&, const WatchStatus&) = default;
};
QV_RECORD(WatchStatus::Session, id, tool, title, activity, since, detail, terminal, approval, turnEnded, ready)
QV_RECORD(WatchStatus::Mac, id, name, isCurrent, lastConnectedAt)
QV_RECORD_FIELDS(WatchStatus::Waiting, qv::field("id", &WatchStatus::Waiting::id),
                 qv::field("tool", &WatchStatus::Waiting::tool), qv::field("title", &WatchStatus::Waiting::title),
                 qv::field("need", &WatchStatus::Waiting::need), qv::field("since", &WatchStatus::Waiting::since),
                 qv::field("kind", &WatchStatus::Waiting::storedKind))
QV_CHECK_RECORD(WatchStatus::Waiting, id, tool, title, need, since, storedKind)
QV_RECORD(WatchStatus::Terminal, id, title, isBusy, lastOutputAt, progress)
QV_RECORD(WatchStatus, waiting, isAgentReachable, agentName, connectingTo, terminals, takenAt, sessions, macs)

// Inside an item, a need other than "approval" and "secret" reads as input, and a kind other than the
// two texts as no kind.
qv::DecodeResult decodeValue(const qv::Json& json, WatchStatus::Waiting& waiting, const qv::CodingContext& context,
                             qv::CodingPath& path);
// The three lists may be missing; "connectingTo" is read only while the agent is unreachable.
qv::DecodeResult decodeValue(const qv::Json& json, WatchStatus& status, const qv::CodingContext& context,
                             qv::CodingPath& path);

// The watch's summary of an approval request: its subject shortened to 120 (a path keeps its end), the
// longer form up to 2000 when it says more, and its description as the explanation when that adds
// something (at most 600 characters).
NotificationPayload::ApprovalSummary approvalSummary(const ApprovalRequestDTO& request);

}  // namespace qv::contracts

QV_CODED_ELSEWHERE(qv::contracts, WatchStatus::Session, WatchStatus::Mac, WatchStatus::Waiting, WatchStatus::Terminal,
    WatchStatus)
