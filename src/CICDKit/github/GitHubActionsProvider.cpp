// The GitHub Actions provider's reads: the user, repositories, branches, commits, workflow files, workflows
// with their newest runs, runs and jobs.
#include "CICDKit/github/GitHubActionsProvider.h"

#include <asio/co_spawn.hpp>
#include <asio/this_coro.hpp>

#include <algorithm>

#include "CICDKit/ProviderSupport.h"
#include "CICDKit/github/GitHubStatus.h"
#include "core/Text.h"

namespace qv::cicd::github {
namespace {

using concurrency::Async;
using domain::CIProviderFailure;
namespace failure = domain::CIProviderFailureCase;

domain::CIStatus statusOf(const std::optional<std::string>& status,
                          const std::optional<std::string>& conclusion) {
  return gitHubCIStatus(viewOf(status), viewOf(conclusion));
}

std::string statusTextOf(const std::optional<std::string>& status,
                         const std::optional<std::string>& conclusion) {
  return gitHubStatusText(viewOf(status), viewOf(conclusion));
}

// The first non-empty line of a commit message, unchanged.
std::string commitTitle(const std::optional<GitHubCommitDetails>& details) {
  if (!details || !details->message) return "";
  std::string_view rest = *details->message;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const auto line = rest.substr(0, end);
    if (!line.empty()) return std::string(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return "";
}

std::vector<domain::CIStep> makeSteps(const GitHubJob& job) {
  std::vector<GitHubStep> sorted = job.steps.value_or(std::vector<GitHubStep>{});
  std::stable_sort(sorted.begin(), sorted.end(), [](const GitHubStep& a, const GitHubStep& b) {
    return a.number.value_or(0) < b.number.value_or(0);
  });
  std::vector<domain::CIStep> steps;
  std::int64_t position = 0;
  for (const auto& step : sorted) {
    ++position;
    if (!step.name || step.name->empty()) continue;
    steps.push_back(domain::CIStep{position, *step.name, statusOf(step.status, step.conclusion),
                                   statusTextOf(step.status, step.conclusion), timestampOf(step.startedAt),
                                   timestampOf(step.completedAt)});
  }
  return steps;
}

domain::CIPipelineCapabilities capabilities(bool canDispatch) {
  domain::CIPipelineCapabilities result;
  result.canDispatch = canDispatch;
  result.canCancelRun = true;
  result.canRerunRun = true;
  result.rerunsFailedJobsOnly = false;
  result.deliversLogIncrementally = false;
  result.refRequirement = domain::CIRefRequirement::required;
  result.canRerunFailedJobsOnly = true;
  result.reportsRunParameters = false;
  result.acceptsJobVariables = false;
  result.canRerunWithDebugLogging = true;
  result.acceptsExtraParameters = false;
  return result;
}

QueryItems page(std::string size) {
  return {{"per_page", std::move(size)}};
}

QueryItems runsPage(std::string size) {
  return {{"per_page", std::move(size)}, {"exclude_pull_requests", "true"}};
}

// The probes of one pipelines listing, joined: the listing resumes once every probe has answered.
struct ProbeJoin {
  std::mutex lock;
  std::size_t remaining = 0;
  std::map<std::int64_t, GitHubRunList> answers;
  concurrency::Waiter<void> waiter;

  void finished(std::int64_t workflow, std::optional<GitHubRunList> answer) {
    concurrency::Waiter<void> done;
    {
      std::lock_guard guard(lock);
      if (answer) answers.insert_or_assign(workflow, std::move(*answer));
      if (--remaining == 0) done = std::move(waiter);
    }
    if (done.isArmed()) done.resume();
  }
};

// The newest run of one workflow; none when the request or its decoding fails.
Async<std::optional<GitHubRunList>> newestRunOf(std::shared_ptr<ProviderHTTPClient> client,
                                                std::string path) {
  auto answer = co_await client->get(std::move(path), runsPage("1"), {}, true);
  if (!answer) co_return std::nullopt;
  auto runs = decodeGitHub<GitHubRunList>(answer->body);
  if (!runs) co_return std::nullopt;
  co_return std::move(*runs);
}

}  // namespace

GitHubActionsProvider::GitHubActionsProvider(domain::CIAccount account,
                                             std::shared_ptr<ProviderHTTPClient> client, NowFunction now)
    : account_(std::move(account)), client_(std::move(client)), now_(std::move(now)) {}

std::shared_ptr<PipelineProvider> makeGitHubActionsProvider(domain::CIAccount account,
                                                            std::shared_ptr<ProviderHTTPClient> client,
                                                            NowFunction now) {
  return std::make_shared<GitHubActionsProvider>(std::move(account), std::move(client), std::move(now));
}

ProviderResult<CIAccountIdentity> GitHubActionsProvider::identify() {
  QV_CO_TRY(auto answer, co_await client_->get("user", {}, {}, false));
  QV_CO_TRY(auto user, decodeGitHub<GitHubUser>(answer.body));
  co_return CIAccountIdentity{user.login, user.name.value_or(user.login)};
}

ProviderResult<std::vector<domain::CIProject>> GitHubActionsProvider::projects() {
  QueryItems query{
      {"per_page", "100"}, {"sort", "pushed"}, {"affiliation", "owner,collaborator,organization_member"}};
  QV_CO_TRY(auto answer, co_await client_->get("user/repos", std::move(query), {}, true));
  QV_CO_TRY(auto repositories, decodeGitHub<std::vector<GitHubRepository>>(answer.body));
  std::vector<domain::CIProject> projects;
  for (auto& repository : repositories) {
    if (repository.archived.value_or(false) || repository.disabled.value_or(false)) continue;
    projects.push_back(domain::CIProject{domain::CIProjectID{repository.fullName}, account_.id,
                                         repository.name, repository.fullName,
                                         repository.defaultBranch.value_or("main")});
  }
  co_return projects;
}

ProviderResult<bool> GitHubActionsProvider::probe(domain::CIProject project) {
  QV_CO_TRY(auto answer, co_await client_->get("repos/" + project.id.rawValue + "/actions/workflows",
                                               page("1"), {}, true));
  QV_CO_TRY(auto list, decodeGitHub<GitHubWorkflowList>(answer.body));
  co_return !list.workflows.empty();
}

ProviderResult<std::vector<domain::CIRef>> GitHubActionsProvider::branches(domain::CIPipeline pipeline) {
  QV_CO_TRY(auto answer, co_await client_->get("repos/" + pipeline.projectID.rawValue + "/branches",
                                               page("100"), {}, true));
  QV_CO_TRY(auto branches, decodeGitHub<std::vector<GitHubBranch>>(answer.body));
  std::vector<domain::CIRef> refs;
  for (auto& branch : branches) {
    std::optional<domain::CICommit> last;
    if (branch.commit && branch.commit->sha)
      last = domain::CICommit{*branch.commit->sha, "", std::nullopt, std::nullopt};
    refs.push_back(domain::CIRef{branch.name, domain::CIRef::Kind::branch, false, std::move(last)});
  }
  co_return refs;
}

ProviderResult<std::vector<domain::CICommit>> GitHubActionsProvider::commits(domain::CIPipeline pipeline,
                                                                             std::string ref,
                                                                             std::int64_t limit) {
  QueryItems query{{"sha", std::move(ref)}, {"per_page", std::to_string(std::max<std::int64_t>(limit, 1))}};
  QV_CO_TRY(auto answer, co_await client_->get("repos/" + pipeline.projectID.rawValue + "/commits",
                                               std::move(query), {}, true));
  QV_CO_TRY(auto commits, decodeGitHub<std::vector<GitHubCommit>>(answer.body));
  std::vector<domain::CICommit> result;
  for (const auto& commit : commits) {
    const GitHubCommitAuthor* author =
        commit.commit && commit.commit->author ? &*commit.commit->author : nullptr;
    result.push_back(domain::CICommit{commit.sha.value_or(""), commitTitle(commit.commit),
                                      author ? author->name : std::nullopt,
                                      author ? timestampOf(author->date) : std::nullopt});
  }
  co_return result;
}

ProviderResult<domain::CIParameterSet> GitHubActionsProvider::parameters(domain::CIPipeline pipeline) {
  domain::CIProject project{pipeline.projectID, account_.id, "", pipeline.projectID.rawValue, ""};
  auto definition = co_await workflowDefinition(pipeline.definitionPath, std::move(project));
  co_return domain::CIParameterSet{std::move(definition.inputs), false};
}

Async<GitHubDefinition> GitHubActionsProvider::workflowDefinition(std::string path,
                                                                  domain::CIProject project) {
  const auto key = std::make_pair(project.id.rawValue, path);
  {
    std::lock_guard guard(lock_);
    if (const auto found = definitions_.find(key); found != definitions_.end()) co_return found->second;
  }
  QueryItems query;
  if (!project.defaultBranch.empty()) query.emplace_back("ref", project.defaultBranch);
  HeaderMap raw{{"Accept", "application/vnd.github.raw"}};
  auto answer = co_await client_->get("repos/" + project.id.rawValue + "/contents/" + path, std::move(query),
                                      std::move(raw), true);
  if (!answer) {
    if (std::holds_alternative<failure::notFound>(answer.error())) {
      std::lock_guard guard(lock_);
      definitions_.insert_or_assign(key, GitHubDefinition::empty);
    }
    co_return GitHubDefinition::empty;
  }
  auto definition = gitHubDefinition(shownText(answer->body));
  std::lock_guard guard(lock_);
  definitions_.insert_or_assign(key, definition);
  co_return definition;
}

domain::CIRun GitHubActionsProvider::makeRun(const GitHubRun& run, const domain::CIPipelineID& pipeline,
                                             const domain::CIProjectID& project) const {
  domain::CIRun result;
  result.id = domain::CIRunID{std::to_string(run.id)};
  result.pipelineID = pipeline;
  result.projectID = project;
  result.accountID = account_.id;
  result.number = run.runNumber.value_or(0);
  result.title = run.displayTitle ? *run.displayTitle : run.name.value_or("");
  result.status = statusOf(run.status, run.conclusion);
  result.providerStatus = statusTextOf(run.status, run.conclusion);
  result.branch = run.headBranch.value_or("");
  result.commit = run.headSHA.value_or("");
  result.trigger = run.event.value_or("");
  if (run.actor) result.actor = run.actor->login;
  result.createdAt = timestampOf(run.createdAt).value_or(distantPast);
  result.startedAt = timestampOf(run.runStartedAt);
  if (run.conclusion) result.finishedAt = timestampOf(run.updatedAt);
  if (run.htmlURL) result.webURL = domain::Url::parse(*run.htmlURL);
  return result;
}

ProviderResult<std::vector<domain::CIPipeline>> GitHubActionsProvider::pipelines(domain::CIProject project) {
  const std::string repository = "repos/" + project.id.rawValue;
  QV_CO_TRY(auto workflowAnswer,
            co_await client_->get(repository + "/actions/workflows", page("100"), {}, true));
  QV_CO_TRY(auto workflows, decodeGitHub<GitHubWorkflowList>(workflowAnswer.body));
  QV_CO_TRY(auto runAnswer, co_await client_->get(repository + "/actions/runs", runsPage("30"), {}, true));
  QV_CO_TRY(auto runs, decodeGitHub<GitHubRunList>(runAnswer.body));

  RunsByWorkflow newest;
  for (auto& run : runs.workflowRuns) newest.try_emplace(run.workflowID, std::move(run));
  {
    std::lock_guard guard(lock_);
    for (const auto& [workflow, run] : newest) lastRunByWorkflow_.insert_or_assign(workflow, run);
  }
  co_await refreshLastRuns(newest, workflows.workflows, project);

  std::vector<domain::CIPipeline> pipelines;
  for (const auto& workflow : workflows.workflows) {
    const auto definition = co_await workflowDefinition(workflow.path, project);
    const bool enabled = workflow.state == "active";
    domain::CIPipeline pipeline;
    pipeline.id = domain::CIPipelineID{std::to_string(workflow.id)};
    pipeline.projectID = project.id;
    pipeline.accountID = account_.id;
    pipeline.name = workflow.name;
    pipeline.definitionPath = workflow.path;
    pipeline.isEnabled = enabled;
    pipeline.isSynthesized = false;
    pipeline.capabilities = capabilities(definition.allowsManualDispatch && enabled);
    std::lock_guard guard(lock_);
    if (const auto last = lastRunByWorkflow_.find(workflow.id); last != lastRunByWorkflow_.end())
      pipeline.lastRun = makeRun(last->second, pipeline.id, project.id);
    pipelines.push_back(std::move(pipeline));
  }
  co_return pipelines;
}

Async<void> GitHubActionsProvider::refreshLastRuns(const RunsByWorkflow& newest,
                                                   const std::vector<GitHubWorkflow>& workflows,
                                                   const domain::CIProject& project) {
  std::vector<std::int64_t> candidates;
  {
    std::lock_guard guard(lock_);
    for (const auto& workflow : workflows) {
      if (newest.contains(workflow.id)) continue;
      const auto stored = lastRunByWorkflow_.find(workflow.id);
      if (stored != lastRunByWorkflow_.end()) {
        if (domain::isActive(statusOf(stored->second.status, stored->second.conclusion)))
          candidates.push_back(workflow.id);
      } else if (!probedForLastRun_.contains(workflow.id)) {
        candidates.push_back(workflow.id);
      }
    }
  }
  if (candidates.empty()) co_return;

  auto join = std::make_shared<ProbeJoin>();
  join->remaining = candidates.size();
  const auto executor = co_await asio::this_coro::executor;
  for (const auto workflow : candidates) {
    auto probe = newestRunOf(
        client_, "repos/" + project.id.rawValue + "/actions/workflows/" + std::to_string(workflow) + "/runs");
    auto done = [join, workflow](std::exception_ptr, std::optional<GitHubRunList> answer) {
      join->finished(workflow, std::move(answer));
    };
    asio::co_spawn(executor, std::move(probe), std::move(done));
  }
  auto park = [join](concurrency::Waiter<void> waiter) {
    std::unique_lock guard(join->lock);
    if (join->remaining == 0) {
      guard.unlock();
      waiter.resume();
      return;
    }
    join->waiter = std::move(waiter);
  };
  co_await concurrency::suspend<void>(executor, std::move(park));

  std::lock_guard guard(lock_);
  for (auto& [workflow, list] : join->answers) {
    probedForLastRun_.insert(workflow);
    if (list.workflowRuns.empty())
      lastRunByWorkflow_.erase(workflow);
    else
      lastRunByWorkflow_.insert_or_assign(workflow, std::move(list.workflowRuns.front()));
  }
}

ProviderResult<std::vector<domain::CIRun>> GitHubActionsProvider::runs(domain::CIPipeline pipeline,
                                                                       std::int64_t limit) {
  QV_CO_TRY(auto answer, co_await client_->get("repos/" + pipeline.projectID.rawValue +
                                                   "/actions/workflows/" + pipeline.id.rawValue + "/runs",
                                               runsPage(std::to_string(limit)), {}, true));
  QV_CO_TRY(auto list, decodeGitHub<GitHubRunList>(answer.body));
  std::vector<domain::CIRun> runs;
  for (const auto& run : list.workflowRuns) runs.push_back(makeRun(run, pipeline.id, pipeline.projectID));
  co_return runs;
}

ProviderResult<domain::CIRun> GitHubActionsProvider::run(domain::CIRun run) {
  QV_CO_TRY(auto answer,
            co_await client_->get("repos/" + run.projectID.rawValue + "/actions/runs/" + run.id.rawValue, {},
                                  {}, true));
  QV_CO_TRY(auto payload, decodeGitHub<GitHubRun>(answer.body));
  co_return makeRun(payload, run.pipelineID, run.projectID);
}

domain::CIJob GitHubActionsProvider::makeJob(const GitHubJob& job, const domain::CIRun& run) const {
  domain::CIJob result;
  result.id = domain::CIJobID{std::to_string(job.id)};
  result.runID = run.id;
  result.projectID = run.projectID;
  result.accountID = account_.id;
  result.name = job.name;
  result.status = statusOf(job.status, job.conclusion);
  result.providerStatus = statusTextOf(job.status, job.conclusion);
  result.startedAt = timestampOf(job.startedAt);
  result.finishedAt = timestampOf(job.completedAt);
  if (!domain::isActive(result.status)) result.actions = {domain::CIJobAction::retry};
  result.steps = makeSteps(job);
  return result;
}

ProviderResult<std::vector<domain::CIJob>> GitHubActionsProvider::jobs(domain::CIRun run) {
  QV_CO_TRY(auto answer, co_await client_->get(
                             "repos/" + run.projectID.rawValue + "/actions/runs/" + run.id.rawValue + "/jobs",
                             page("100"), {}, true));
  QV_CO_TRY(auto list, decodeGitHub<GitHubJobList>(answer.body));
  std::vector<domain::CIJob> jobs;
  for (const auto& job : list.jobs) jobs.push_back(makeJob(job, run));
  co_return jobs;
}

ProviderResult<std::optional<std::vector<domain::CIJobAttempt>>> GitHubActionsProvider::attempts(
    domain::CIJob job, domain::CIPipeline pipeline, std::int64_t limit) {
  QV_CO_TRY(auto recent, co_await runs(pipeline, 6));
  std::erase_if(recent, [&](const domain::CIRun& run) { return run.id == job.runID; });
  if (recent.size() > 5) recent.resize(5);
  std::vector<domain::CIJobAttempt> attempts;
  for (auto& earlier : recent) {
    QV_CO_TRY(auto jobs, co_await this->jobs(earlier));
    const auto same = std::find_if(jobs.begin(), jobs.end(),
                                   [&](const domain::CIJob& other) { return other.name == job.name; });
    if (same == jobs.end()) continue;
    attempts.push_back(domain::CIJobAttempt{earlier, *same});
    if (static_cast<std::int64_t>(attempts.size()) == limit) break;
  }
  co_return attempts;
}

}  // namespace qv::cicd::github
