// Live Activity payloads: the content state every update carries, the registration and withdrawal of an
// activity's push token, and the states derived from AI sessions and build runs.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "contracts/AISessionContracts.h"
#include "core/CoderFwd.h"
#include "core/Enum.h"
#include "core/Record.h"
#include "core/Time.h"
#include "core/Uuid.h"
#include "domain/CIRunAddress.h"

namespace qv::contracts {

QV_ENUM(LiveActivityStage, measured, running, waiting, finished)
QV_ENUM(LiveActivityNeed, approval, input)
QV_ENUM(LiveActivityOutcome, succeeded, failed, cancelled, attention)

// How long a finished activity with an outcome stays on the device after its last update, in seconds.
inline constexpr double liveActivityDismissalDelay = 180.0;

// The outcome of a finished build; none for a status that is not an ending.
std::optional<LiveActivityOutcome> liveActivityOutcome(domain::CIStatus status);

// `since` is plain seconds since 1970 with fractions, not the wire's time form. Reading is lenient
// about the two members that describe an ending: an "outcome" that is not one of its texts, or a
// "failedJob" that is not text, reads as absent.
struct LiveActivityStateDTO {
  LiveActivityStage stage = LiveActivityStage::running;
  std::optional<double> fraction;
  std::optional<LiveActivityNeed> need;
  double since = 0;
  std::optional<LiveActivityOutcome> outcome;
  std::optional<std::string> failedJob;

  // The state of an AI session at `at`: starting and working are running; awaiting an approval that is
  // present is waiting for approval (without one, running); every other kind is finished.
  static LiveActivityStateDTO fromAISession(const AISessionStateDTO& state, qv::Timestamp at);
  // The state of a finished build run; none for a status without an outcome. The failed job's name is
  // kept only for a failure.
  static std::optional<LiveActivityStateDTO> fromBuild(domain::CIStatus status, qv::Timestamp finishedAt,
                                                       std::optional<std::string> failedJob);

  // The form a push carries: without the failed job's name.
  LiveActivityStateDTO withoutFailedJob() const;

  friend bool operator==(const LiveActivityStateDTO&, const LiveActivityStateDTO&) = default;
};
QV_RECORD(LiveActivityStateDTO, stage, fraction, need, since, outcome, failedJob)

std::expected<void, qv::DecodeError> decodeValue(const qv::Json& json, LiveActivityStateDTO& state,
                                                 const qv::CodingContext& context, qv::CodingPath& path);

struct RegisterActivityTokenRequest {
  // An AI session, or the identifier BuildActivitySubject derives for a watched pipeline.
  qv::Uuid session;
  // Stored unchanged; the activity's pushes are addressed to it.
  std::string token;
  friend bool operator==(const RegisterActivityTokenRequest&, const RegisterActivityTokenRequest&) = default;
};
QV_RECORD(RegisterActivityTokenRequest, session, token)

struct ForgetActivityTokenRequest {
  std::string token;
  friend bool operator==(const ForgetActivityTokenRequest&, const ForgetActivityTokenRequest&) = default;
};
QV_RECORD(ForgetActivityTokenRequest, token)

}  // namespace qv::contracts

QV_CODED_ELSEWHERE(qv::contracts, LiveActivityStateDTO, RegisterActivityTokenRequest, ForgetActivityTokenRequest)
