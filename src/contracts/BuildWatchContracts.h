// Handing a CI account's build watching over to the Mac, taking it back, and reading what the Mac watches.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Concurrency/Async.h"
#include "contracts/ServiceErrorPayload.h"
#include "core/CoderFwd.h"
#include "core/Record.h"
#include "core/Time.h"
#include "core/Uuid.h"

namespace qv::contracts {

struct WatchedPipelineDTO {
  std::string projectID;
  std::string pipelineID;
  std::string pipelineName;
  std::string projectName;
  // A raw CIStatus text as the device knows it; carried, not judged.
  std::optional<std::string> lastStatus;
  std::optional<std::string> lastRunID;
  // Stored with the watch as given: absent, false and true are three values.
  std::optional<bool> untilFinished;
  friend bool operator==(const WatchedPipelineDTO&, const WatchedPipelineDTO&) = default;
};
QV_RECORD(WatchedPipelineDTO, projectID, pipelineID, pipelineName, projectName, lastStatus, lastRunID, untilFinished)

// One run, or one job of a run, followed until it concludes.
struct WatchedRunDTO {
  std::string projectID;
  std::string pipelineID;
  std::string runID;
  std::int64_t runNumber = 0;
  std::string pipelineName;
  std::string branch;
  std::optional<std::string> jobID;
  std::optional<std::string> jobName;
  qv::Timestamp watchedAt{};
  qv::Timestamp expiresAt{};

  // A one-shot watch lasts at most this long after it began.
  static constexpr std::chrono::seconds longestFollow{86'400};
  // The earlier of expiresAt and watchedAt plus one day.
  qv::Timestamp followedUntil() const;
  friend bool operator==(const WatchedRunDTO&, const WatchedRunDTO&) = default;
};
QV_RECORD(WatchedRunDTO, projectID, pipelineID, runID, runNumber, pipelineName, branch, jobID, jobName, watchedAt,
          expiresAt)

// The token is the user's secret: it travels only in this request and is kept in the secret store; no
// answer, log line or journal entry carries it.
struct TrustBuildAccountRequest {
  qv::Uuid accountID;
  std::string kind;
  std::string apiRoot;
  std::optional<std::string> login;
  std::string token;
  std::vector<WatchedPipelineDTO> watched;
  std::optional<std::vector<WatchedRunDTO>> once;
  friend bool operator==(const TrustBuildAccountRequest&, const TrustBuildAccountRequest&) = default;
};
QV_RECORD(TrustBuildAccountRequest, accountID, kind, apiRoot, login, token, watched, once)

struct ForgetBuildAccountRequest {
  qv::Uuid accountID;
  friend bool operator==(const ForgetBuildAccountRequest&, const ForgetBuildAccountRequest&) = default;
};
QV_RECORD(ForgetBuildAccountRequest, accountID)

struct BuildWatchStateDTO {
  std::vector<qv::Uuid> accountIDs;
  std::optional<qv::Timestamp> lastPolledAt;
  // Per held account, in accountIDs order, the texts of its concluded one-shot watches.
  std::optional<std::vector<std::string>> concludedOnce;
  friend bool operator==(const BuildWatchStateDTO&, const BuildWatchStateDTO&) = default;
};
QV_RECORD(BuildWatchStateDTO, accountIDs, lastPolledAt, concludedOnce)

// The codes with which the build-watch service refuses an exchange (domain "cicd").
struct BuildWatchErrorCode {
  BuildWatchErrorCode() = delete;

  static constexpr std::string_view domain = "cicd";
  static constexpr std::string_view unknownProvider = "UNKNOWN_PROVIDER";
  static constexpr std::string_view malformedAPIRoot = "MALFORMED_API_ROOT";
  static constexpr std::string_view emptyToken = "EMPTY_TOKEN";
  static constexpr std::string_view keychainFailure = "KEYCHAIN_FAILURE";
  static constexpr std::string_view notPermitted = "BUILD_WATCH_NOT_PERMITTED";
  // The accounts file could not be written: nothing of the entrust was kept.
  static constexpr std::string_view ioFailure = "IO_FAILURE";
};

// The field checks of an entrusted account, in order: the kind is a provider kind, the API root is an
// absolute address whose scheme is exactly "https", the token is not empty (a single space passes).
// None when the request passes; nothing may be stored when it does not.
std::optional<ServiceErrorPayload> checkTrustRequest(const TrustBuildAccountRequest& request);

struct BuildActivitySubject {
  BuildActivitySubject() = delete;

  // The same account and pipeline give the same identifier on every Mac: the first 16 bytes of the
  // SHA-256 of "cicd:" + the account's upper-case UUID + ":" + the pipeline, version bits untouched.
  static qv::Uuid identifier(const qv::Uuid& account, std::string_view pipeline);
};

// The device side of the three exchanges; the agent serves them as messages and never implements it.
class BuildWatchDelegating {
 public:
  using Result = concurrency::Async<std::expected<BuildWatchStateDTO, ServiceErrorPayload>>;

  virtual ~BuildWatchDelegating() = default;
  virtual Result trust(TrustBuildAccountRequest request) = 0;
  virtual Result forget(ForgetBuildAccountRequest request) = 0;
  virtual Result state() = 0;
};

}  // namespace qv::contracts

QV_CODED_ELSEWHERE(qv::contracts, WatchedPipelineDTO, WatchedRunDTO, TrustBuildAccountRequest,
    ForgetBuildAccountRequest, BuildWatchStateDTO)
