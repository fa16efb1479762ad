// The GitLab provider's mappings and reads: the user, projects, the one pipeline, runs with commit titles,
// jobs and attempts, branches, commits, declared inputs, run variables, and pipeline creation.
#include "CICDKit/gitlab/GitLabPipelineProvider.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <nlohmann/json.hpp>

#include <algorithm>

#include "CICDKit/PipelineDefinitionReader.h"
#include "CICDKit/ProviderSupport.h"
#include "CICDKit/gitlab/GitLabStatus.h"
#include "core/Coder.h"
#include "core/Text.h"

namespace qv::cicd::gitlab {
namespace {

using concurrency::Async;
using domain::CIProviderFailure;
namespace failure = domain::CIProviderFailureCase;

const domain::CIPipelineID pipelineID{"gitlab-ci"};
constexpr std::string_view definitionFile = ".gitlab-ci.yml";

std::string limitText(std::int64_t limit) {
  return std::to_string(std::max<std::int64_t>(limit, 1));
}

domain::CICommit commitOf(const GitLabCommit& commit) {
  return domain::CICommit{commit.id.value_or(""), commit.title.value_or(""), commit.authorName,
                          timestampOf(commit.committedDate)};
}

domain::CIPipelineCapabilities capabilities() {
  domain::CIPipelineCapabilities result;
  result.canDispatch = true;
  result.canCancelRun = true;
  result.canRerunRun = true;
  result.rerunsFailedJobsOnly = true;
  result.deliversLogIncrementally = false;
  result.refRequirement = domain::CIRefRequirement::required;
  result.canRerunFailedJobsOnly = false;
  result.reportsRunParameters = true;
  result.acceptsJobVariables = true;
  result.canRerunWithDebugLogging = false;
  result.acceptsExtraParameters = true;
  return result;
}

std::string projectPath(const domain::CIProjectID& project) {
  return "projects/" + project.rawValue;
}

bool keepsUnescaped(UChar32 c) {
  if (c == '.' || c == '-' || c == '_' || c == '~') return true;
  switch (u_charType(c)) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::optional<std::string> encodedPathSegment(std::string_view path) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(path.data());
  const auto length = static_cast<std::int32_t>(path.size());
  std::int32_t index = 0;
  while (index < length) {
    const std::int32_t start = index;
    UChar32 c = 0;
    U8_NEXT(bytes, index, length, c);
    if (c < 0) return std::nullopt;
    if (keepsUnescaped(c)) {
      out.append(path.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(index - start)));
      continue;
    }
    for (std::int32_t at = start; at < index; ++at) {
      out.push_back('%');
      out.push_back(digits[bytes[at] >> 4]);
      out.push_back(digits[bytes[at] & 0xF]);
    }
  }
  return out;
}

GitLabPipelineProvider::GitLabPipelineProvider(domain::CIAccount account,
                                               std::shared_ptr<ProviderHTTPClient> client, NowFunction now,
                                               ProviderTexts texts)
    : account_(std::move(account)),
      client_(std::move(client)),
      now_(std::move(now)),
      texts_(std::move(texts)) {}

std::shared_ptr<PipelineProvider> makeGitLabPipelineProvider(domain::CIAccount account,
                                                             std::shared_ptr<ProviderHTTPClient> client,
                                                             NowFunction now, ProviderTexts texts) {
  return std::make_shared<GitLabPipelineProvider>(std::move(account), std::move(client), std::move(now),
                                                  std::move(texts));
}

domain::CIRun GitLabPipelineProvider::makeRun(const GitLabPipeline& pipeline,
                                              const domain::CIProjectID& project) {
  domain::CIRun run;
  run.id = domain::CIRunID{std::to_string(pipeline.id)};
  run.pipelineID = pipelineID;
  run.projectID = project;
  run.accountID = account_.id;
  run.number = pipeline.iid.value_or(pipeline.id);
  if (pipeline.name && !pipeline.name->empty()) {
    run.title = *pipeline.name;
  } else if (pipeline.sha) {
    std::lock_guard guard(lock_);
    if (const auto found = commitTitles_.find(*pipeline.sha); found != commitTitles_.end())
      run.title = found->second;
  }
  run.status = gitLabCIStatus(viewOf(pipeline.status));
  run.providerStatus = pipeline.status.value_or("unknown");
  run.branch = pipeline.ref.value_or("");
  run.commit = pipeline.sha.value_or("");
  run.trigger = pipeline.source.value_or("");
  if (pipeline.user) run.actor = pipeline.user->username;
  run.createdAt = timestampOf(pipeline.createdAt).value_or(distantPast);
  run.startedAt = timestampOf(pipeline.startedAt);
  run.finishedAt = timestampOf(pipeline.finishedAt);
  if (!run.finishedAt && !domain::isActive(run.status)) run.finishedAt = timestampOf(pipeline.updatedAt);
  if (pipeline.webURL) run.webURL = domain::Url::parse(*pipeline.webURL);
  return run;
}

domain::CIJob GitLabPipelineProvider::makeJob(const GitLabJob& job, const domain::CIRun& run) const {
  domain::CIJob result;
  result.id = domain::CIJobID{std::to_string(job.id)};
  result.runID = run.id;
  result.projectID = run.projectID;
  result.accountID = account_.id;
  result.name = job.name;
  result.stage = job.stage;
  result.status = gitLabCIStatus(viewOf(job.status));
  const std::string status = job.status.value_or("unknown");
  result.providerStatus = job.allowFailure.value_or(false)
                              ? texts_(localization::LocalizableText{
                                    "%@ · failure is allowed", "%@ \u00B7 failure is allowed", {status}})
                              : status;
  result.startedAt = timestampOf(job.startedAt);
  result.finishedAt = timestampOf(job.finishedAt);
  result.actions = gitLabJobActions(viewOf(job.status), result.status);
  return result;
}

ProviderResult<CIAccountIdentity> GitLabPipelineProvider::identify() {
  QV_CO_TRY(auto answer, co_await client_->get("user", {}, {}, false));
  QV_CO_TRY(auto user, decodeGitLab<GitLabUser>(answer.body));
  co_return CIAccountIdentity{user.username, user.name.value_or(user.username)};
}

ProviderResult<std::vector<domain::CIProject>> GitLabPipelineProvider::projects() {
  QueryItems query{{"membership", "true"}, {"order_by", "last_activity_at"}, {"per_page", "100"}};
  QV_CO_TRY(auto answer, co_await client_->get("projects", std::move(query), {}, true));
  QV_CO_TRY(auto projects, decodeGitLab<std::vector<GitLabProject>>(answer.body));
  std::vector<domain::CIProject> result;
  for (const auto& project : projects) {
    if (project.buildsAccessLevel && qv::text::lower(*project.buildsAccessLevel) == "disabled") continue;
    if (project.jobsEnabled == false) continue;
    result.push_back(domain::CIProject{domain::CIProjectID{std::to_string(project.id)}, account_.id,
                                       project.name, project.pathWithNamespace,
                                       project.defaultBranch.value_or("main")});
  }
  co_return result;
}

ProviderResult<std::vector<domain::CIPipeline>> GitLabPipelineProvider::pipelines(domain::CIProject project) {
  QueryItems query{{"per_page", "1"}};
  QV_CO_TRY(auto answer, co_await client_->get(projectPath(project.id) + "/pipelines", query, {}, true));
  QV_CO_TRY(auto newest, decodeGitLab<std::vector<GitLabPipeline>>(answer.body));
  domain::CIPipeline pipeline;
  pipeline.id = pipelineID;
  pipeline.projectID = project.id;
  pipeline.accountID = account_.id;
  pipeline.name = std::string(definitionFile);
  pipeline.definitionPath = std::string(definitionFile);
  pipeline.isEnabled = true;
  pipeline.isSynthesized = true;
  pipeline.capabilities = capabilities();
  if (!newest.empty()) pipeline.lastRun = makeRun(newest.front(), project.id);
  co_return std::vector<domain::CIPipeline>{std::move(pipeline)};
}

ProviderResult<std::vector<domain::CIRun>> GitLabPipelineProvider::runs(domain::CIPipeline pipeline,
                                                                        std::int64_t limit) {
  QueryItems query{{"per_page", std::to_string(limit)}};
  QV_CO_TRY(auto answer,
            co_await client_->get(projectPath(pipeline.projectID) + "/pipelines", query, {}, true));
  QV_CO_TRY(auto list, decodeGitLab<std::vector<GitLabPipeline>>(answer.body));
  co_await loadCommitTitles(list, pipeline.projectID, limit);
  std::vector<domain::CIRun> runs;
  for (const auto& each : list) runs.push_back(makeRun(each, pipeline.projectID));
  co_return runs;
}

Async<void> GitLabPipelineProvider::loadCommitTitles(std::vector<GitLabPipeline> pipelines,
                                                     domain::CIProjectID project, std::int64_t limit) {
  std::vector<std::string> hashes, refs;
  {
    std::lock_guard guard(lock_);
    for (const auto& pipeline : pipelines) {
      if ((pipeline.name && !pipeline.name->empty()) || !pipeline.sha ||
          commitTitles_.contains(*pipeline.sha))
        continue;
      hashes.push_back(*pipeline.sha);
      if (pipeline.ref && std::find(refs.begin(), refs.end(), *pipeline.ref) == refs.end())
        refs.push_back(*pipeline.ref);
    }
  }
  if (refs.size() > 3) refs.resize(3);
  for (const auto& ref : refs) {
    QueryItems query{{"ref_name", ref}, {"per_page", limitText(limit)}};
    auto answer = co_await client_->get(projectPath(project) + "/repository/commits", query, {}, true);
    if (!answer) continue;
    auto commits = decodeGitLab<std::vector<GitLabCommit>>(answer->body);
    if (!commits) continue;
    std::lock_guard guard(lock_);
    for (const auto& commit : *commits)
      if (commit.id && commit.title) commitTitles_.insert_or_assign(*commit.id, *commit.title);
  }
  std::lock_guard guard(lock_);
  for (const auto& hash : hashes) commitTitles_.try_emplace(hash, "");
}

ProviderResult<domain::CIRun> GitLabPipelineProvider::run(domain::CIRun run) {
  QV_CO_TRY(auto answer, co_await client_->get(projectPath(run.projectID) + "/pipelines/" + run.id.rawValue,
                                               {}, {}, true));
  QV_CO_TRY(auto pipeline, decodeGitLab<GitLabPipeline>(answer.body));
  co_return makeRun(pipeline, run.projectID);
}

ProviderResult<bool> GitLabPipelineProvider::probe(domain::CIProject project) {
  QueryItems query{{"per_page", "1"}};
  QV_CO_TRY(auto answer, co_await client_->get(projectPath(project.id) + "/pipelines", query, {}, true));
  QV_CO_TRY(auto newest, decodeGitLab<std::vector<GitLabPipeline>>(answer.body));
  co_return !newest.empty();
}

ProviderResult<std::vector<domain::CIJob>> GitLabPipelineProvider::jobs(domain::CIRun run) {
  QueryItems query{{"per_page", "100"}};
  QV_CO_TRY(auto answer,
            co_await client_->get(projectPath(run.projectID) + "/pipelines/" + run.id.rawValue + "/jobs",
                                  query, {}, true));
  QV_CO_TRY(auto list, decodeGitLab<std::vector<GitLabJob>>(answer.body));
  std::vector<domain::CIJob> jobs;
  for (const auto& job : list) jobs.push_back(makeJob(job, run));
  co_return jobs;
}

ProviderResult<std::optional<std::vector<domain::CIJobAttempt>>> GitLabPipelineProvider::attempts(
    domain::CIJob job, domain::CIPipeline, std::int64_t limit) {
  std::vector<domain::CIJobAttempt> attempts;
  for (int page = 1; page <= 3; ++page) {
    QueryItems query{{"per_page", "100"}, {"page", std::to_string(page)}};
    QV_CO_TRY(auto answer, co_await client_->get(projectPath(job.projectID) + "/jobs", query, {}, true));
    QV_CO_TRY(auto list, decodeGitLab<std::vector<GitLabJob>>(answer.body));
    for (const auto& other : list) {
      if (other.name != job.name || std::to_string(other.id) == job.id.rawValue || !other.pipeline) continue;
      auto run = makeRun(*other.pipeline, job.projectID);
      auto made = makeJob(other, run);
      attempts.push_back(domain::CIJobAttempt{std::move(run), std::move(made)});
      if (static_cast<std::int64_t>(attempts.size()) == limit) co_return attempts;
    }
    if (list.size() < 100) break;
  }
  co_return attempts;
}

ProviderResult<std::vector<domain::CIRef>> GitLabPipelineProvider::branches(domain::CIPipeline pipeline) {
  const auto path = projectPath(pipeline.projectID) + "/repository/branches";
  QueryItems sorted{{"per_page", "100"}, {"sort", "updated_desc"}};
  auto answer = co_await client_->get(path, sorted, {}, true);
  // Older servers refuse the sort: ask once more without it, in the server's own order.
  QueryItems unsorted{{"per_page", "100"}};
  if (!answer) answer = co_await client_->get(path, unsorted, {}, true);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  QV_CO_TRY(auto list, decodeGitLab<std::vector<GitLabBranch>>(answer->body));
  std::vector<domain::CIRef> refs;
  for (const auto& branch : list) {
    std::optional<domain::CICommit> last;
    if (branch.commit) last = commitOf(*branch.commit);
    refs.push_back(domain::CIRef{branch.name, domain::CIRef::Kind::branch, branch.isDefault.value_or(false),
                                 std::move(last)});
  }
  co_return refs;
}

ProviderResult<std::vector<domain::CICommit>> GitLabPipelineProvider::commits(domain::CIPipeline pipeline,
                                                                              std::string ref,
                                                                              std::int64_t limit) {
  QueryItems query{{"ref_name", std::move(ref)}, {"per_page", limitText(limit)}};
  QV_CO_TRY(auto answer,
            co_await client_->get(projectPath(pipeline.projectID) + "/repository/commits", query, {}, true));
  QV_CO_TRY(auto list, decodeGitLab<std::vector<GitLabCommit>>(answer.body));
  std::vector<domain::CICommit> commits;
  for (const auto& commit : list) commits.push_back(commitOf(commit));
  co_return commits;
}

ProviderResult<domain::CIParameterSet> GitLabPipelineProvider::parameters(domain::CIPipeline pipeline) {
  domain::CIParameterSet set{{}, true};
  const auto file =
      encodedPathSegment(pipeline.definitionPath.empty() ? definitionFile : pipeline.definitionPath);
  if (!file) co_return set;
  auto answer = co_await client_->get(projectPath(pipeline.projectID) + "/repository/files/" + *file + "/raw",
                                      {}, {}, true);
  if (answer) set.declared = gitLabInputs(shownText(answer->body));
  co_return set;
}

ProviderResult<ParameterValues> GitLabPipelineProvider::runParameters(domain::CIRun run) {
  QV_CO_TRY(auto answer,
            co_await client_->get(projectPath(run.projectID) + "/pipelines/" + run.id.rawValue + "/variables",
                                  {}, {}, false));
  QV_CO_TRY(auto variables, decodeGitLab<std::vector<GitLabPipelineVariable>>(answer.body));
  ParameterValues values;
  for (const auto& variable : variables) {
    if (!variable.key || variable.key->empty() || !variable.value) continue;
    if (variable.variableType && *variable.variableType != "env_var") continue;
    values.insert_or_assign(*variable.key, *variable.value);
  }
  co_return values;
}

ProviderResult<std::optional<domain::CIRun>> GitLabPipelineProvider::dispatch(CIDispatchRequest request) {
  qv::Json json{{"ref", request.ref}};
  if (!request.parameters.empty()) {
    qv::Json inputs = qv::Json::object();
    for (const auto& [name, value] : request.parameters) inputs[name] = value;
    json["inputs"] = std::move(inputs);
  }
  if (!request.extraParameters.empty()) {
    qv::Json variables = qv::Json::array();
    for (const auto& object : variableObjects(request.extraParameters))
      variables.push_back({{"key", object.at("key")}, {"value", object.at("value")}});
    json["variables"] = std::move(variables);
  }
  QV_CO_TRY(auto body, jsonBody(json));
  QV_CO_TRY(auto answer, co_await client_->post(projectPath(request.pipeline.projectID) + "/pipeline", {},
                                                std::move(body), false));
  QV_CO_TRY(auto created, decodeGitLab<GitLabPipeline>(answer.body));
  co_return std::optional<domain::CIRun>(makeRun(created, request.pipeline.projectID));
}

}  // namespace qv::cicd::gitlab
