// Building, ordering and reading the watch's status overview and its records.
#include "contracts/WatchStatus.h"

#include <algorithm>

#include "contracts/AISessionContracts.h"
#include "contracts/WatchText.h"
#include "core/Coder.h"
#include "domain/ToolChrome.h"

namespace qv::contracts {
namespace {

using Session = WatchStatus::Session;
using Activity = Session::Activity;
using Waiting = WatchStatus::Waiting;
using ApprovalSummary = NotificationPayload::ApprovalSummary;

template <class T>
std::vector<T> capped(std::vector<T> list, std::int64_t limit) {
  if (static_cast<std::int64_t>(list.size()) > limit) list.resize(static_cast<std::size_t>(limit));
  return list;
}

int rank(Activity activity) {
  if (Session::isWaiting(activity)) return 0;
  if (Session::isFinal(activity)) return 2;
  return 1;
}

Activity activityOf(AISessionStateDTO::Kind kind) {
  switch (kind) {
    case AISessionStateDTO::Kind::starting:
      return Activity::starting;
    case AISessionStateDTO::Kind::working:
      return Activity::working;
    case AISessionStateDTO::Kind::awaitingInput:
      return Activity::awaitingInput;
    case AISessionStateDTO::Kind::awaitingApproval:
      return Activity::awaitingApproval;
    case AISessionStateDTO::Kind::finished:
      return Activity::finished;
    case AISessionStateDTO::Kind::failed:
      return Activity::failed;
    case AISessionStateDTO::Kind::stopped:
      return Activity::stopped;
  }
  return Activity::unknown;
}

std::optional<std::string> rawDetail(const AISessionStateDTO& state) {
  switch (state.kind) {
    case AISessionStateDTO::Kind::awaitingInput:
      if (state.isReady() || !state.prompt) return std::nullopt;
      return domain::ToolChrome::trimmingTrailer(*state.prompt);
    case AISessionStateDTO::Kind::awaitingApproval:
      if (!state.approval) return std::nullopt;
      return state.approval->description;
    case AISessionStateDTO::Kind::finished:
    case AISessionStateDTO::Kind::failed:
      return state.summary;
    default:
      return std::nullopt;
  }
}

// The members of an overview as they may arrive: lists missing, a connection target that is read later.
struct StatusFields {
  std::vector<Waiting> waiting;
  bool isAgentReachable = false;
  std::optional<std::string> agentName;
  std::vector<WatchStatus::Terminal> terminals;
  qv::Timestamp takenAt{};
  std::vector<Session> sessions;
  std::vector<WatchStatus::Mac> macs;
};
QV_RECORD_FIELDS(StatusFields, qv::field("waiting", &StatusFields::waiting),
                 qv::field("isAgentReachable", &StatusFields::isAgentReachable),
                 qv::field("agentName", &StatusFields::agentName),
                 qv::field("terminals", &StatusFields::terminals, qv::Presence::defaulted),
                 qv::field("takenAt", &StatusFields::takenAt),
                 qv::field("sessions", &StatusFields::sessions, qv::Presence::defaulted),
                 qv::field("macs", &StatusFields::macs, qv::Presence::defaulted))
QV_CHECK_RECORD(StatusFields, waiting, isAgentReachable, agentName, terminals, takenAt, sessions, macs)

struct WaitingFields {
  qv::Uuid id;
  std::string tool;
  std::string title;
  std::string need;
  qv::Timestamp since{};
  std::optional<std::string> kind;
};
QV_RECORD(WaitingFields, id, tool, title, need, since, kind)

}  // namespace

Session Session::make(qv::Uuid id, std::string tool, std::string_view title, Activity activity, qv::Timestamp since,
                      const std::optional<std::string>& detail, std::optional<qv::Uuid> terminal,
                      std::optional<ApprovalSummary> approval, bool turnEnded, bool ready) {
  Session session{id, std::move(tool), watchtext::prefix(title, WatchStatus::titleLimit), activity, since,
                  std::nullopt, terminal, std::move(approval), std::nullopt, std::nullopt};
  if (detail) {
    const auto trimmed = watchtext::trimmed(*detail);
    if (!trimmed.empty()) session.detail = watchtext::prefix(trimmed, detailLimit);
  }
  if (activity == Activity::awaitingInput) {
    if (turnEnded || ready) session.turnEnded = true;
    if (ready) session.ready = true;
  }
  return session;
}

Session Session::from(const AISessionDTO& session) {
  const auto& state = session.state;
  std::optional<ApprovalSummary> approval;
  if (state.approval) approval = approvalSummary(*state.approval);
  return make(session.id, session.tool.id, session.title, activityOf(state.kind), session.lastEventAt,
              rawDetail(state), session.terminal, std::move(approval), state.awaitsNextTask(), state.isReady());
}

bool Session::isOrderedBefore(const Session& first, const Session& second) {
  const int firstRank = rank(first.activity);
  const int secondRank = rank(second.activity);
  if (firstRank != secondRank) return firstRank < secondRank;
  return first.since > second.since;
}

WatchStatus::Mac WatchStatus::Mac::make(std::string id, std::string_view name, bool isCurrent,
                                        std::optional<qv::Timestamp> lastConnectedAt) {
  return {std::move(id), watchtext::prefix(name, titleLimit), isCurrent, lastConnectedAt};
}

Waiting Waiting::make(qv::Uuid id, std::string tool, std::string_view title, Need need, qv::Timestamp since,
                      std::optional<Kind> kind) {
  return {id, std::move(tool), watchtext::prefix(title, titleLimit), need, since, kind};
}

std::optional<Waiting> Waiting::from(const Session& session) {
  if (!Session::isWaiting(session.activity)) return std::nullopt;
  const auto need = session.activity == Activity::awaitingApproval ? Need::approval : Need::input;
  return make(session.id, session.tool, session.title, need, session.since, Kind::aiSession);
}

bool Waiting::isOrderedBefore(const Waiting& first, const Waiting& second) {
  if (first.need != second.need) return first.need < second.need;
  return first.since < second.since;
}

WatchStatus::Terminal WatchStatus::Terminal::make(qv::Uuid id, std::string_view title, bool isBusy,
                                                  std::optional<qv::Timestamp> lastOutputAt,
                                                  std::optional<WatchProgress> progress) {
  return {id, watchtext::prefix(title, titleLimit), isBusy, lastOutputAt, std::move(progress)};
}

WatchStatus WatchStatus::make(std::vector<Waiting> waiting, bool isAgentReachable, qv::Timestamp takenAt,
                              std::optional<std::string> agentName, std::vector<Terminal> terminals,
                              std::vector<Session> sessions, std::vector<Mac> macs,
                              std::optional<std::string> connectingTo) {
  WatchStatus status;
  status.waiting = capped(std::move(waiting), waitingLimit);
  status.isAgentReachable = isAgentReachable;
  status.agentName = std::move(agentName);
  if (!isAgentReachable) status.connectingTo = std::move(connectingTo);
  status.terminals = capped(std::move(terminals), terminalLimit);
  status.takenAt = takenAt;
  status.sessions = capped(std::move(sessions), sessionLimit);
  status.macs = capped(std::move(macs), macLimit);
  return status;
}

WatchStatus WatchStatus::unreachable(qv::Timestamp takenAt, const std::vector<Mac>& macs) {
  WatchStatus status;
  status.takenAt = takenAt;
  for (const auto& mac : macs) {
    if (static_cast<std::int64_t>(status.macs.size()) == macLimit) break;
    status.macs.push_back(Mac::make(mac.id, mac.name, false, mac.lastConnectedAt));
  }
  return status;
}

WatchStatus WatchStatus::connecting(std::string to, qv::Timestamp takenAt, const std::vector<Mac>& macs) {
  auto status = unreachable(takenAt, macs);
  status.connectingTo = std::move(to);
  return status;
}

ApprovalSummary approvalSummary(const ApprovalRequestDTO& request) {
  const auto action = qv::fromRaw<ApprovalSummary::ActionKind>(qv::rawValue(request.action.kind))
                          .value_or(ApprovalSummary::ActionKind::other);
  const auto risk = qv::fromRaw<ApprovalSummary::Risk>(qv::rawValue(request.risk)).value_or(ApprovalSummary::Risk::high);
  const std::string_view value = request.action.value;
  return ApprovalSummary::make(request.id, action, value, risk, request.confidence != DetectionConfidenceDTO::heuristic,
                               value, request.description);
}

qv::DecodeResult decodeValue(const qv::Json& json, Waiting& waiting, const qv::CodingContext& context,
                             qv::CodingPath& path) {
  WaitingFields fields;
  QV_TRY_VOID(qv::coding::decodeRecord(json, fields, context, path));
  Waiting read{fields.id, std::move(fields.tool), std::move(fields.title), Waiting::Need::input, fields.since,
               std::nullopt};
  if (fields.need == "approval") read.need = Waiting::Need::approval;
  if (fields.need == "secret") read.need = Waiting::Need::secret;
  if (fields.kind) read.storedKind = qv::fromRaw<Waiting::Kind>(*fields.kind);
  waiting = std::move(read);
  return {};
}

qv::DecodeResult decodeValue(const qv::Json& json, WatchStatus& status, const qv::CodingContext& context,
                             qv::CodingPath& path) {
  StatusFields fields;
  QV_TRY_VOID(qv::coding::decodeRecord(json, fields, context, path));
  WatchStatus read;
  if (!fields.isAgentReachable) {
    if (const auto found = json.find("connectingTo"); found != json.end() && !found->is_null()) {
      qv::CodingPath::Segment segment(path, "connectingTo");
      std::string target;
      QV_TRY_VOID(qv::decodeMember(*found, target, context, path));
      read.connectingTo = std::move(target);
    }
  }
  read.waiting = std::move(fields.waiting);
  read.isAgentReachable = fields.isAgentReachable;
  read.agentName = std::move(fields.agentName);
  read.terminals = std::move(fields.terminals);
  read.takenAt = fields.takenAt;
  read.sessions = std::move(fields.sessions);
  read.macs = std::move(fields.macs);
  status = std::move(read);
  return {};
}

}  // namespace qv::contracts

QV_CODED_HERE(qv::contracts, WatchStatus::Session, WatchStatus::Mac, WatchStatus::Waiting, WatchStatus::Terminal,
    WatchStatus)
