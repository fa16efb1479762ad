// The small records build answers are made of: accounts, projects, pipelines, runs and jobs as the watch
// lists them, with run titles and job names cut and run and job lists capped when they are built.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/CoderFwd.h"
#include "core/Record.h"
#include "core/Time.h"
#include "domain/CIProviderKind.h"
#include "domain/CIRunAddress.h"
#include "domain/CIStatus.h"

namespace qv::domain {
struct CIAccount;
struct CIRun;
struct CIJob;
}  // namespace qv::domain

namespace qv::contracts {

// Text lengths count user-perceived characters. The builders cut and cap; decoding keeps what it reads.
struct WatchBuildAccount {
  domain::CIAccountID id;
  // The display name, or the login when the display name is empty.
  std::string title;
  domain::CIProviderKind kind = domain::CIProviderKind::githubActions;
  // The API root's host as written (percent escapes kept); empty when it has none.
  std::string host;

  static WatchBuildAccount from(const domain::CIAccount& account);
  friend bool operator==(const WatchBuildAccount&, const WatchBuildAccount&) = default;
};
QV_RECORD(WatchBuildAccount, id, title, kind, host)

struct WatchBuildProject {
  domain::CIProjectID id;
  std::string name;
  friend bool operator==(const WatchBuildProject&, const WatchBuildProject&) = default;
};
QV_RECORD(WatchBuildProject, id, name)

struct WatchBuildRun {
  static constexpr std::int64_t titleLimit = 80;

  domain::CIRunID id;
  std::int64_t number = 0;
  std::string title;
  std::string branch;
  domain::CIStatus status = domain::CIStatus::queued;
  qv::Timestamp createdAt{};
  std::optional<qv::Timestamp> startedAt;
  std::optional<qv::Timestamp> finishedAt;

  // The title cut to its first 80 characters, nothing appended.
  static WatchBuildRun make(domain::CIRunID id, std::int64_t number, std::string_view title, std::string branch,
                            domain::CIStatus status, qv::Timestamp createdAt, std::optional<qv::Timestamp> startedAt,
                            std::optional<qv::Timestamp> finishedAt);
  // A CI run, with the given status in place of its own when there is one.
  static WatchBuildRun from(const domain::CIRun& run, std::optional<domain::CIStatus> status = std::nullopt);
  friend bool operator==(const WatchBuildRun&, const WatchBuildRun&) = default;
};
QV_RECORD(WatchBuildRun, id, number, title, branch, status, createdAt, startedAt, finishedAt)

struct WatchBuildPipeline {
  // Account, pipeline and project; a built pipeline carries no run or job here.
  domain::CIRunAddress address;
  std::string name;
  std::string projectName;
  std::optional<WatchBuildRun> lastRun;

  static WatchBuildPipeline make(const domain::CIRunAddress& address, std::string name, std::string projectName,
                                 std::optional<WatchBuildRun> lastRun);
  // The pipeline key of the address: project, run and job do not enter it.
  std::string id() const { return address.pipelineKey(); }
  friend bool operator==(const WatchBuildPipeline&, const WatchBuildPipeline&) = default;
};
QV_RECORD(WatchBuildPipeline, address, name, projectName, lastRun)

struct WatchBuildAccountDetail {
  WatchBuildAccount account;
  std::vector<WatchBuildPipeline> watched;
  std::vector<WatchBuildProject> projects;
  bool hasMoreProjects = false;
  // Whether this computer watches the account's builds.
  bool isWatchedByMac = false;
  friend bool operator==(const WatchBuildAccountDetail&, const WatchBuildAccountDetail&) = default;
};
QV_RECORD(WatchBuildAccountDetail, account, watched, projects, hasMoreProjects, isWatchedByMac)

struct WatchBuildRuns {
  static constexpr std::int64_t runLimit = 8;

  WatchBuildPipeline pipeline;
  // In the producer's order.
  std::vector<WatchBuildRun> runs;
  bool canRerun = false;
  bool canCancel = false;
  std::optional<qv::Timestamp> pausedUntil;
  qv::Timestamp takenAt{};

  // The first 8 runs kept; nothing says that more were given.
  static WatchBuildRuns make(WatchBuildPipeline pipeline, std::vector<WatchBuildRun> runs, bool canRerun,
                             bool canCancel, std::optional<qv::Timestamp> pausedUntil, qv::Timestamp takenAt);
  // A queued or running run may be cancelled, any other may be rerun, where the list allows it.
  bool allowsCancel(const WatchBuildRun& run) const;
  bool allowsRerun(const WatchBuildRun& run) const;
  friend bool operator==(const WatchBuildRuns&, const WatchBuildRuns&) = default;
};
QV_RECORD(WatchBuildRuns, pipeline, runs, canRerun, canCancel, pausedUntil, takenAt)

struct WatchBuildJob {
  static constexpr std::int64_t nameLimit = 80;

  domain::CIJobID id;
  std::string name;
  std::optional<std::string> stage;
  domain::CIStatus status = domain::CIStatus::queued;
  std::optional<qv::Timestamp> startedAt;
  std::optional<qv::Timestamp> finishedAt;

  // The name cut to its first 80 characters, nothing appended.
  static WatchBuildJob make(domain::CIJobID id, std::string_view name, std::optional<std::string> stage,
                            domain::CIStatus status, std::optional<qv::Timestamp> startedAt,
                            std::optional<qv::Timestamp> finishedAt);
  static WatchBuildJob from(const domain::CIJob& job);
  friend bool operator==(const WatchBuildJob&, const WatchBuildJob&) = default;
};
QV_RECORD(WatchBuildJob, id, name, stage, status, startedAt, finishedAt)

struct WatchBuildJobs {
  static constexpr std::int64_t jobLimit = 40;

  std::vector<WatchBuildJob> jobs;
  // The run had more jobs than the list holds.
  bool hasMore = false;
  qv::Timestamp takenAt{};

  // The first 40 jobs, hasMore when more were given.
  static WatchBuildJobs make(std::vector<WatchBuildJob> jobs, qv::Timestamp takenAt);
  friend bool operator==(const WatchBuildJobs&, const WatchBuildJobs&) = default;
};
QV_RECORD(WatchBuildJobs, jobs, hasMore, takenAt)

}  // namespace qv::contracts

QV_CODED_ELSEWHERE(qv::contracts, WatchBuildAccount, WatchBuildProject, WatchBuildRun, WatchBuildPipeline,
    WatchBuildAccountDetail, WatchBuildRuns, WatchBuildJob, WatchBuildJobs)
