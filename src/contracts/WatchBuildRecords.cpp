// Building the watch's build records from CI accounts, runs and jobs, with their cuts and caps.
#include "contracts/WatchBuildRecords.h"

#include <algorithm>

#include "contracts/WatchText.h"
#include "core/Coder.h"
#include "domain/CIPipeline.h"
#include "domain/CIRun.h"

namespace qv::contracts {
namespace {

// The host of an absolute URL as its text writes it: between "//" and the path, without the user
// information and the port; empty when the URL has no authority.
std::string writtenHost(const domain::Url& url) {
  if (!url.host()) return {};
  const auto text = url.text();
  if (!text) return {};
  const auto slashes = text->find("//");
  if (slashes == std::string::npos) return {};
  const auto start = slashes + 2;
  const auto end = std::min(text->find_first_of("/?#", start), text->size());
  std::string_view authority = std::string_view(*text).substr(start, end - start);
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    return std::string(authority.substr(0, close == std::string_view::npos ? authority.size() : close + 1));
  }
  return std::string(authority.substr(0, authority.find(':')));
}

}  // namespace

WatchBuildAccount WatchBuildAccount::from(const domain::CIAccount& account) {
  return {account.id, account.displayName.empty() ? account.login : account.displayName, account.kind,
          writtenHost(account.apiRoot)};
}

WatchBuildRun WatchBuildRun::make(domain::CIRunID id, std::int64_t number, std::string_view title, std::string branch,
                                  domain::CIStatus status, qv::Timestamp createdAt,
                                  std::optional<qv::Timestamp> startedAt, std::optional<qv::Timestamp> finishedAt) {
  return {std::move(id), number, watchtext::prefix(title, titleLimit), std::move(branch), status, createdAt,
          startedAt, finishedAt};
}

WatchBuildRun WatchBuildRun::from(const domain::CIRun& run, std::optional<domain::CIStatus> status) {
  return make(run.id, run.number, run.title, run.branch, status.value_or(run.status), run.createdAt, run.startedAt,
              run.finishedAt);
}

WatchBuildPipeline WatchBuildPipeline::make(const domain::CIRunAddress& address, std::string name,
                                            std::string projectName, std::optional<WatchBuildRun> lastRun) {
  return {{address.account, address.pipeline, address.project, std::nullopt, std::nullopt},
          std::move(name),
          std::move(projectName),
          std::move(lastRun)};
}

WatchBuildRuns WatchBuildRuns::make(WatchBuildPipeline pipeline, std::vector<WatchBuildRun> runs, bool canRerun,
                                    bool canCancel, std::optional<qv::Timestamp> pausedUntil, qv::Timestamp takenAt) {
  if (static_cast<std::int64_t>(runs.size()) > runLimit) runs.resize(static_cast<std::size_t>(runLimit));
  return {std::move(pipeline), std::move(runs), canRerun, canCancel, pausedUntil, takenAt};
}

bool WatchBuildRuns::allowsCancel(const WatchBuildRun& run) const {
  return canCancel && (run.status == domain::CIStatus::queued || run.status == domain::CIStatus::running);
}

bool WatchBuildRuns::allowsRerun(const WatchBuildRun& run) const {
  return canRerun && run.status != domain::CIStatus::queued && run.status != domain::CIStatus::running;
}

WatchBuildJob WatchBuildJob::make(domain::CIJobID id, std::string_view name, std::optional<std::string> stage,
                                  domain::CIStatus status, std::optional<qv::Timestamp> startedAt,
                                  std::optional<qv::Timestamp> finishedAt) {
  return {std::move(id), watchtext::prefix(name, nameLimit), std::move(stage), status, startedAt, finishedAt};
}

WatchBuildJob WatchBuildJob::from(const domain::CIJob& job) {
  return make(job.id, job.name, job.stage, job.status, job.startedAt, job.finishedAt);
}

WatchBuildJobs WatchBuildJobs::make(std::vector<WatchBuildJob> jobs, qv::Timestamp takenAt) {
  const bool hasMore = static_cast<std::int64_t>(jobs.size()) > jobLimit;
  if (hasMore) jobs.resize(static_cast<std::size_t>(jobLimit));
  return {std::move(jobs), hasMore, takenAt};
}

}  // namespace qv::contracts

QV_CODED_HERE(qv::contracts, WatchBuildAccount, WatchBuildProject, WatchBuildRun, WatchBuildPipeline,
    WatchBuildAccountDetail, WatchBuildRuns, WatchBuildJob, WatchBuildJobs)
