// Live Activity content states: their lenient reading and their derivation from sessions and builds.
#include "core/Error.h"
#include "contracts/LiveActivityContracts.h"

#include "core/Coder.h"

namespace qv::contracts {
namespace {

// The members a content state reads strictly; outcome and failedJob are read by hand.
struct StrictLiveActivityState {
  LiveActivityStage stage = LiveActivityStage::running;
  std::optional<double> fraction;
  std::optional<LiveActivityNeed> need;
  double since = 0;
};
QV_RECORD(StrictLiveActivityState, stage, fraction, need, since)

}  // namespace

std::optional<LiveActivityOutcome> liveActivityOutcome(domain::CIStatus status) {
  switch (status) {
    case domain::CIStatus::succeeded:
      return LiveActivityOutcome::succeeded;
    case domain::CIStatus::failed:
      return LiveActivityOutcome::failed;
    case domain::CIStatus::cancelled:
      return LiveActivityOutcome::cancelled;
    case domain::CIStatus::attention:
      return LiveActivityOutcome::attention;
    case domain::CIStatus::queued:
    case domain::CIStatus::running:
    case domain::CIStatus::awaitingDecision:
    case domain::CIStatus::skipped:
      break;
  }
  return std::nullopt;
}

LiveActivityStateDTO LiveActivityStateDTO::fromAISession(const AISessionStateDTO& state, qv::Timestamp at) {
  using Kind = AISessionStateDTO::Kind;
  LiveActivityStateDTO activity;
  activity.since = qv::toSecondsSince1970(at);
  switch (state.kind) {
    case Kind::starting:
    case Kind::working:
      activity.stage = LiveActivityStage::running;
      break;
    case Kind::awaitingApproval:
      activity.stage = state.approval ? LiveActivityStage::waiting : LiveActivityStage::running;
      if (state.approval) activity.need = LiveActivityNeed::approval;
      break;
    case Kind::awaitingInput:
    case Kind::finished:
    case Kind::failed:
    case Kind::stopped:
      activity.stage = LiveActivityStage::finished;
      break;
  }
  return activity;
}

std::optional<LiveActivityStateDTO> LiveActivityStateDTO::fromBuild(domain::CIStatus status,
                                                                    qv::Timestamp finishedAt,
                                                                    std::optional<std::string> failedJob) {
  const auto outcome = liveActivityOutcome(status);
  if (!outcome) return std::nullopt;
  LiveActivityStateDTO activity;
  activity.stage = LiveActivityStage::finished;
  activity.since = qv::toSecondsSince1970(finishedAt);
  activity.outcome = outcome;
  if (*outcome == LiveActivityOutcome::failed) activity.failedJob = std::move(failedJob);
  return activity;
}

LiveActivityStateDTO LiveActivityStateDTO::withoutFailedJob() const {
  auto copy = *this;
  copy.failedJob.reset();
  return copy;
}

std::expected<void, qv::DecodeError> decodeValue(const qv::Json& json, LiveActivityStateDTO& state,
                                                 const qv::CodingContext& context, qv::CodingPath& path) {
  StrictLiveActivityState strict;
  QV_TRY_VOID(qv::decodeMember(json, strict, context, path));
  LiveActivityStateDTO read{strict.stage, strict.fraction, strict.need, strict.since, std::nullopt, std::nullopt};
  if (const auto outcome = json.find("outcome"); outcome != json.end() && outcome->is_string())
    read.outcome = qv::fromRaw<LiveActivityOutcome>(outcome->get_ref<const qv::Json::string_t&>());
  if (const auto job = json.find("failedJob"); job != json.end() && job->is_string())
    read.failedJob = job->get_ref<const qv::Json::string_t&>();
  state = std::move(read);
  return {};
}

}  // namespace qv::contracts

QV_CODED_HERE(qv::contracts, LiveActivityStateDTO, RegisterActivityTokenRequest, ForgetActivityTokenRequest)
