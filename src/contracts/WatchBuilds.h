// The watch's build asks and answers, the reasons a build ask is refused, and the run address a run
// notice carries in its user information.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "contracts/WatchBuildRecords.h"
#include "contracts/WatchCase.h"
#include "contracts/WatchLogTail.h"
#include "core/CoderFwd.h"
#include "core/Enum.h"
#include "core/Record.h"
#include "core/Variant.h"
#include "domain/CIParameter.h"
#include "domain/CIProviderFailure.h"
#include "domain/CIRunAddress.h"

namespace qv::platform::http {
struct TransferError;
}

namespace qv::contracts {

namespace WatchBuildsAskCase {
QV_UNIT_CASE(accounts)
QV_WATCH_PAYLOAD_CASE(account, domain::CIAccountID)
struct pipelines {
  static constexpr std::string_view caseName = "pipelines";
  domain::CIAccountID account;
  domain::CIProjectID project;
  friend bool operator==(const pipelines&, const pipelines&) = default;
};
QV_RECORD(pipelines, account, project)
// The address of a pipeline for runs; of a run, or of one job of it, for the others.
QV_WATCH_PAYLOAD_CASE(runs, domain::CIRunAddress)
QV_WATCH_PAYLOAD_CASE(rerun, domain::CIRunAddress)
QV_WATCH_PAYLOAD_CASE(cancel, domain::CIRunAddress)
QV_WATCH_PAYLOAD_CASE(jobs, domain::CIRunAddress)
QV_WATCH_PAYLOAD_CASE(log, domain::CIRunAddress)
QV_WATCH_PAYLOAD_CASE(decisions, domain::CIRunAddress)
// Settles the pending decision whose id a decisions answer gave: approving, or rejecting.
struct decide {
  static constexpr std::string_view caseName = "decide";
  domain::CIRunAddress _0;
  std::string decision;
  bool approving = false;
  friend bool operator==(const decide&, const decide&) = default;
};
QV_RECORD(decide, _0, decision, approving)
}  // namespace WatchBuildsAskCase

using WatchBuildsAsk =
    std::variant<WatchBuildsAskCase::accounts, WatchBuildsAskCase::account, WatchBuildsAskCase::pipelines,
                 WatchBuildsAskCase::runs, WatchBuildsAskCase::rerun, WatchBuildsAskCase::cancel,
                 WatchBuildsAskCase::jobs, WatchBuildsAskCase::log, WatchBuildsAskCase::decisions,
                 WatchBuildsAskCase::decide>;

// Why a build ask got nothing else. No failure converts to restricted or unknownAccount: the answering
// side chooses those itself.
QV_ENUM(WatchBuildsRefusal, restricted, unknownAccount, unauthorized, rateLimited, unreachable, notFound, unsupported,
        failed)

// The refusal for a provider's failure, whatever its payload.
WatchBuildsRefusal buildsRefusal(const domain::CIProviderFailure& failure);
// The refusal for any error: a provider's failure as above, any transport failure of the HTTP client
// is unreachable, anything else failed.
template <class Error>
WatchBuildsRefusal buildsRefusalForError(const Error& error) {
  if constexpr (std::is_same_v<Error, domain::CIProviderFailure>)
    return buildsRefusal(error);
  else if constexpr (std::is_same_v<Error, platform::http::TransferError>)
    return WatchBuildsRefusal::unreachable;
  else
    return WatchBuildsRefusal::failed;
}

namespace WatchBuildsCase {
QV_WATCH_PAYLOAD_CASE(accounts, std::vector<WatchBuildAccount>)
QV_WATCH_PAYLOAD_CASE(account, WatchBuildAccountDetail)
QV_WATCH_PAYLOAD_CASE(pipelines, std::vector<WatchBuildPipeline>)
QV_WATCH_PAYLOAD_CASE(runs, WatchBuildRuns)
QV_WATCH_PAYLOAD_CASE(jobs, WatchBuildJobs)
QV_WATCH_PAYLOAD_CASE(log, WatchLogTail)
QV_WATCH_PAYLOAD_CASE(decisions, std::vector<domain::CIPendingDecision>)
QV_WATCH_PAYLOAD_CASE(refused, WatchBuildsRefusal)
}  // namespace WatchBuildsCase

// A viewing ask is answered by the case of its name; any build ask may be refused.
using WatchBuilds = std::variant<WatchBuildsCase::accounts, WatchBuildsCase::account, WatchBuildsCase::pipelines,
                                 WatchBuildsCase::runs, WatchBuildsCase::jobs, WatchBuildsCase::log,
                                 WatchBuildsCase::decisions, WatchBuildsCase::refused>;

// The run a notice is about, as JSON text under "ciRun" in the notice's user information.
namespace RunNoticeInfo {

inline constexpr std::string_view key = "ciRun";

// {"ciRun": the address's JSON text}, or an empty object when it cannot be written.
qv::Json userInfo(const domain::CIRunAddress& address);
// The address under "ciRun"; none when the entry is missing, is not text, or does not read as one.
std::optional<domain::CIRunAddress> address(const qv::Json& userInfo);

}  // namespace RunNoticeInfo

}  // namespace qv::contracts
