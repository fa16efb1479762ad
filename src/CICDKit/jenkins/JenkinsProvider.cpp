// The Jenkins provider: addressing by job paths and build references, the user, folders and jobs, builds as
// runs with their one job, parameters, starting, rerunning and stopping builds, console text and archived
// files.
#include "CICDKit/jenkins/JenkinsProvider.h"

#include <cmath>

#include "CICDKit/ProviderSupport.h"
#include "core/Text.h"

namespace qv::cicd::jenkins {
namespace {

using domain::CIProviderFailure;
namespace failure = domain::CIProviderFailureCase;

constexpr std::string_view buildTree =
    "number,url,result,building,timestamp,duration,displayName,actions[causes[shortDescription,userId,"
    "userName],lastBuiltRevision[SHA1,branch[name,SHA1]]]";

std::string folderTree() {
  std::string tree = "jobs[name,fullName,url]";
  for (int level = 0; level < 3; ++level) tree = "jobs[name,fullName,url," + tree + "]";
  return tree;
}

std::string pipelineTree() {
  return "jobs[name,fullName,url,buildable,jobs[name],property[parameterDefinitions[name]],lastBuild[" +
         std::string(buildTree) + "]]";
}

QueryItems queryItem(std::string name, std::string value) {
  QueryItems items;
  items.emplace_back(std::move(name), std::move(value));
  return items;
}

// The one query item of a remote-access read: the fields wanted.
QueryItems tree(std::string expression) {
  return queryItem("tree", std::move(expression));
}

std::unexpected<CIProviderFailure> malformed(std::string text) {
  return std::unexpected(CIProviderFailure{failure::malformedResponse{std::move(text)}});
}

std::expected<BuildReference, CIProviderFailure> referenceOf(const std::string& id) {
  if (auto reference = buildReference(id)) return *reference;
  return malformed("build without a reference: " + id);
}

std::string artifactPath(const domain::CIArtifact& artifact, const BuildReference& build) {
  return buildPath(build) + "/artifact/" + encodedPathPieces(artifact.id);
}

// The id of a node: its full name, else its name; none when both are missing or empty.
std::optional<std::string> nodeID(const JenkinsNode& node) {
  if (node.fullName && !node.fullName->empty()) return node.fullName;
  if (node.name && !node.name->empty()) return node.name;
  return std::nullopt;
}

// The definitions of the first property that has them, an empty list included.
std::vector<JenkinsParameterDefinition> definitionsOf(const JenkinsNode& node) {
  for (const auto& property : node.property.value_or(std::vector<JenkinsProperty>{}))
    if (property.parameterDefinitions) return *property.parameterDefinitions;
  return {};
}

domain::CIPipelineCapabilities capabilities(bool enabled) {
  domain::CIPipelineCapabilities result;
  result.canDispatch = enabled;
  result.canCancelRun = true;
  result.canRerunRun = true;
  result.rerunsFailedJobsOnly = false;
  result.deliversLogIncrementally = true;
  result.refRequirement = domain::CIRefRequirement::unsupported;
  result.canRerunFailedJobsOnly = false;
  result.reportsRunParameters = true;
  result.acceptsJobVariables = false;
  result.canRerunWithDebugLogging = false;
  result.acceptsExtraParameters = false;
  return result;
}

void addFolders(const std::vector<JenkinsNode>& members, const domain::CIAccountID& account,
                std::vector<domain::CIProject>& projects) {
  for (const auto& member : members) {
    if (!member.jobs) continue;
    const auto id = nodeID(member);
    if (!id) continue;
    projects.push_back(domain::CIProject{domain::CIProjectID{*id}, account, member.name.value_or(*id), *id, ""});
    addFolders(*member.jobs, account, projects);
  }
}

qv::Timestamp millisecondsAfterEpoch(double milliseconds) {
  return qv::timestampFromMicroseconds(static_cast<std::int64_t>(std::llround(milliseconds * 1000.0)));
}

domain::CIParameterKindCase::choice choicesOf(const JenkinsParameterDefinition& definition) {
  domain::CIParameterKindCase::choice choice;
  for (const auto& entry : definition.choices.value_or(std::vector<std::string>{}))
    choice.options.push_back(domain::CIParameterOption{entry, entry});
  return choice;
}

}  // namespace

std::vector<domain::CIStep> stepsOf(const JenkinsWorkflowRun& run) {
  std::vector<domain::CIStep> steps;
  std::int64_t order = 0;
  for (const auto& stage : run.stages.value_or(std::vector<JenkinsStage>{})) {
    ++order;
    if (!stage.name || stage.name->empty()) continue;
    domain::CIStep step;
    step.order = order;
    step.name = *stage.name;
    step.status = jenkinsStageStatus(stage.status);
    step.providerStatus = stage.status.value_or("");
    if (stage.startTimeMillis) {
      step.startedAt = millisecondsAfterEpoch(*stage.startTimeMillis);
      if (stage.durationMillis && step.status != domain::CIStatus::queued && step.status != domain::CIStatus::running)
        step.finishedAt = millisecondsAfterEpoch(*stage.startTimeMillis + *stage.durationMillis);
    }
    steps.push_back(std::move(step));
  }
  return steps;
}

std::optional<BuildReference> buildReference(std::string_view id) {
  const auto hash = id.rfind('#');
  if (hash == std::string_view::npos) return std::nullopt;
  const auto number = decimalInteger(id.substr(hash + 1));
  if (!number) return std::nullopt;
  return BuildReference{std::string(id.substr(0, hash)), *number};
}

std::string jobPath(std::string_view fullName) {
  // encodedPathPieces drops the empty pieces, so every "/" left separates two names.
  const auto names = encodedPathPieces(fullName);
  if (names.empty()) return "";
  std::string path = "job/";
  for (const char c : names) path += c == '/' ? std::string("/job/") : std::string(1, c);
  return path;
}

std::string buildPath(const BuildReference& build) {
  return jobPath(build.job) + "/" + std::to_string(build.number);
}

std::string apiPath(std::string_view fullName) {
  const auto path = jobPath(fullName);
  return path.empty() ? "api/json" : path + "/api/json";
}

domain::CIStatus jenkinsBuildStatus(const std::optional<std::string>& result, std::optional<bool> building) {
  using domain::CIStatus;
  if (building == true) return CIStatus::running;
  if (!result || result->empty()) return CIStatus::queued;
  const auto word = qv::text::upper(*result);
  if (word == "SUCCESS") return CIStatus::succeeded;
  if (word == "FAILURE") return CIStatus::failed;
  if (word == "ABORTED") return CIStatus::cancelled;
  if (word == "NOT_BUILT") return CIStatus::skipped;
  return CIStatus::attention;
}

std::string normalisedBranch(const std::optional<std::string>& name) {
  if (!name) return "";
  for (const std::string_view prefix : {"refs/remotes/origin/", "refs/heads/", "refs/tags/", "origin/"})
    if (name->starts_with(prefix)) return name->substr(prefix.size());
  return *name;
}

domain::CIStatus jenkinsStageStatus(const std::optional<std::string>& status) {
  using domain::CIStatus;
  const auto word = qv::text::upper(status.value_or(""));
  if (word == "SUCCESS") return CIStatus::succeeded;
  if (word == "FAILED" || word == "FAILURE") return CIStatus::failed;
  if (word == "IN_PROGRESS" || word == "RUNNING") return CIStatus::running;
  if (word == "PAUSED_PENDING_INPUT") return CIStatus::awaitingDecision;
  if (word == "ABORTED") return CIStatus::cancelled;
  if (word == "NOT_EXECUTED" || word == "SKIPPED") return CIStatus::skipped;
  if (word == "QUEUED" || word == "PENDING") return CIStatus::queued;
  return CIStatus::attention;
}

std::optional<domain::CIParameter> ciParameter(const JenkinsParameterDefinition& definition) {
  if (!definition.name || definition.name->empty()) return std::nullopt;
  domain::CIParameter parameter;
  parameter.name = *definition.name;
  if (definition.description && !definition.description->empty()) parameter.explanation = definition.description;
  const auto kind = definition.kindName();
  if (kind == "BooleanParameterDefinition") {
    parameter.kind = domain::booleanParameterKind();
  } else if (kind == "TextParameterDefinition") {
    parameter.kind = domain::CIParameterKindCase::multilineText{};
  } else if (kind == "PasswordParameterDefinition" || kind == "CredentialsParameterDefinition") {
    parameter.kind = domain::CIParameterKindCase::secret{};
  } else if (kind == "ChoiceParameterDefinition" || !definition.choices.value_or(std::vector<std::string>{}).empty()) {
    parameter.kind = choicesOf(definition);
  } else {
    parameter.kind = domain::CIParameterKindCase::text{};
  }
  const bool secret = std::holds_alternative<domain::CIParameterKindCase::secret>(parameter.kind);
  if (!secret && definition.defaultParameterValue && definition.defaultParameterValue->value)
    parameter.defaultValue = definition.defaultParameterValue->value->textValue();
  return parameter;
}

JenkinsProvider::JenkinsProvider(domain::CIAccount account, std::shared_ptr<ProviderHTTPClient> client,
                                 NowFunction now, ProviderTexts texts)
    : account_(std::move(account)), client_(std::move(client)), now_(std::move(now)), texts_(std::move(texts)) {}

std::shared_ptr<PipelineProvider> makeJenkinsProvider(domain::CIAccount account,
                                                      std::shared_ptr<ProviderHTTPClient> client, NowFunction now,
                                                      ProviderTexts texts) {
  return std::make_shared<JenkinsProvider>(std::move(account), std::move(client), std::move(now),
                                           std::move(texts));
}

domain::CIRun JenkinsProvider::makeRun(const JenkinsBuild& build, const domain::CIPipelineID& pipeline,
                                       const domain::CIProjectID& project) const {
  const std::int64_t number = build.number.value_or(0);
  domain::CIRun run;
  run.id = domain::CIRunID{pipeline.rawValue + "#" + std::to_string(number)};
  run.pipelineID = pipeline;
  run.projectID = project;
  run.accountID = account_.id;
  run.number = number;
  run.title = build.displayName ? *build.displayName : "#" + std::to_string(number);
  run.status = jenkinsBuildStatus(build.result, build.building);
  const bool building = build.building == true;
  run.providerStatus = building                                 ? std::string("building")
                       : build.result && !build.result->empty() ? *build.result
                                                                : std::string("pending");
  const JenkinsRevision* revision = nullptr;
  const JenkinsCause* cause = nullptr;
  if (build.actions) {
    for (const auto& action : *build.actions) {
      if (!revision && action.lastBuiltRevision) revision = &*action.lastBuiltRevision;
      if (!cause && action.causes && !action.causes->empty()) cause = &action.causes->front();
    }
  }
  if (revision) {
    const JenkinsBranch* branch =
        revision->branch && !revision->branch->empty() ? &revision->branch->front() : nullptr;
    if (branch) run.branch = normalisedBranch(branch->name);
    if (revision->sha1) {
      run.commit = *revision->sha1;
    } else if (branch && branch->sha1) {
      run.commit = *branch->sha1;
    }
  }
  if (cause) {
    run.trigger = cause->shortDescription.value_or("");
    run.actor = cause->userName ? cause->userName : cause->userId;
  }
  if (build.timestamp) {
    const auto start = millisecondsAfterEpoch(*build.timestamp);
    run.createdAt = start;
    run.startedAt = start;
    if (!building && build.duration && *build.duration > 0)
      run.finishedAt = millisecondsAfterEpoch(*build.timestamp + *build.duration);
  } else {
    run.createdAt = distantPast;
  }
  if (build.url) run.webURL = domain::Url::parse(*build.url);
  return run;
}

ProviderResult<CIAccountIdentity> JenkinsProvider::identify() {
  QV_CO_TRY(auto answer, co_await client_->get("me/api/json", tree("id,fullName"), {}, false));
  QV_CO_TRY(auto user, decodeJenkins<JenkinsUser>(answer.body));
  const std::string login = user.id.value_or(account_.login);
  co_return CIAccountIdentity{login, user.fullName.value_or(login)};
}

ProviderResult<bool> JenkinsProvider::probe(domain::CIProject project) {
  QV_CO_TRY(auto answer, co_await client_->get(apiPath(project.id.rawValue), tree("jobs[name]"), {}, true));
  QV_CO_TRY(auto node, decodeJenkins<JenkinsNode>(answer.body));
  co_return node.jobs && !node.jobs->empty();
}

ProviderResult<std::vector<domain::CIProject>> JenkinsProvider::projects() {
  QV_CO_TRY(auto answer, co_await client_->get("api/json", tree(folderTree()), {}, true));
  QV_CO_TRY(auto top, decodeJenkins<JenkinsNode>(answer.body));
  const auto members = top.jobs.value_or(std::vector<JenkinsNode>{});
  std::vector<domain::CIProject> projects;
  if (std::ranges::any_of(members, [](const JenkinsNode& member) { return !member.jobs; })) {
    const auto host = account_.host();
    projects.push_back(domain::CIProject{domain::CIProjectID{""}, account_.id, host, host, ""});
  }
  addFolders(members, account_.id, projects);
  co_return projects;
}

std::optional<domain::CIPipeline> JenkinsProvider::pipelineOf(const JenkinsNode& node,
                                                              const domain::CIProject& project) {
  if (node.jobs) return std::nullopt;
  const auto id = nodeID(node);
  if (!id) return std::nullopt;
  rememberParameterized(*id, !definitionsOf(node).empty());
  domain::CIPipeline pipeline;
  pipeline.id = domain::CIPipelineID{*id};
  pipeline.projectID = project.id;
  pipeline.accountID = account_.id;
  pipeline.name = node.name.value_or(*id);
  pipeline.isEnabled = node.buildable.value_or(true);
  pipeline.isSynthesized = false;
  pipeline.capabilities = capabilities(pipeline.isEnabled);
  if (node.lastBuild) pipeline.lastRun = makeRun(*node.lastBuild, pipeline.id, project.id);
  return pipeline;
}

ProviderResult<std::vector<domain::CIPipeline>> JenkinsProvider::pipelines(domain::CIProject project) {
  QV_CO_TRY(auto answer, co_await client_->get(apiPath(project.id.rawValue), tree(pipelineTree()), {}, true));
  QV_CO_TRY(auto folder, decodeJenkins<JenkinsNode>(answer.body));
  std::vector<domain::CIPipeline> pipelines;
  for (const auto& member : folder.jobs.value_or(std::vector<JenkinsNode>{}))
    if (auto pipeline = pipelineOf(member, project)) pipelines.push_back(std::move(*pipeline));
  co_return pipelines;
}

ProviderResult<std::vector<domain::CIRun>> JenkinsProvider::runs(domain::CIPipeline pipeline, std::int64_t limit) {
  const auto count = std::to_string(std::max<std::int64_t>(limit, 1));
  const auto expression = "builds[" + std::string(buildTree) + "]{0," + count + "}";
  QV_CO_TRY(auto answer, co_await client_->get(apiPath(pipeline.id.rawValue), tree(expression), {}, true));
  QV_CO_TRY(auto list, decodeJenkins<JenkinsBuildList>(answer.body));
  std::vector<domain::CIRun> runs;
  for (const auto& build : list.builds.value_or(std::vector<JenkinsBuild>{}))
    runs.push_back(makeRun(build, pipeline.id, pipeline.projectID));
  co_return runs;
}

ProviderResult<domain::CIRun> JenkinsProvider::run(domain::CIRun run) {
  QV_CO_TRY(const auto build, referenceOf(run.id.rawValue));
  QV_CO_TRY(auto answer, co_await client_->get(buildPath(build) + "/api/json", tree(std::string(buildTree)),
                                                {}, true));
  QV_CO_TRY(auto document, decodeJenkins<JenkinsBuild>(answer.body));
  co_return makeRun(document, run.pipelineID, run.projectID);
}

ProviderResult<std::vector<domain::CIJob>> JenkinsProvider::jobs(domain::CIRun run) {
  co_return std::vector<domain::CIJob>{
      wholeBuildJob(run, account_.id, texts_(localization::LocalizableText{"The build log", "The build log", {}}))};
}

void JenkinsProvider::rememberParameterized(const std::string& job, bool value) {
  std::lock_guard guard(lock_);
  parameterized_[job] = value;
}

ProviderResult<domain::CIParameterSet> JenkinsProvider::parameters(domain::CIPipeline pipeline) {
  const std::string expression =
      "property[parameterDefinitions[name,type,description,choices,defaultParameterValue[name,value]]]";
  QV_CO_TRY(auto answer, co_await client_->get(apiPath(pipeline.id.rawValue), tree(expression), {}, true));
  QV_CO_TRY(auto node, decodeJenkins<JenkinsNode>(answer.body));
  const auto definitions = definitionsOf(node);
  rememberParameterized(pipeline.id.rawValue, !definitions.empty());
  domain::CIParameterSet set;
  for (const auto& definition : definitions)
    if (auto parameter = ciParameter(definition)) set.declared.push_back(std::move(*parameter));
  set.acceptsExtraParameters = false;
  co_return set;
}

ProviderResult<ParameterValues> JenkinsProvider::buildParameters(BuildReference build) {
  QV_CO_TRY(auto answer, co_await client_->get(buildPath(build) + "/api/json",
                                                tree("actions[parameters[name,value]]"), {}, false));
  QV_CO_TRY(auto document, decodeJenkins<JenkinsBuild>(answer.body));
  ParameterValues values;
  for (const auto& action : document.actions.value_or(std::vector<JenkinsAction>{}))
    for (const auto& parameter : action.parameters.value_or(std::vector<JenkinsParameter>{}))
      if (parameter.name && parameter.value) values.insert_or_assign(*parameter.name, parameter.value->textValue());
  co_return values;
}

ProviderResult<ParameterValues> JenkinsProvider::runParameters(domain::CIRun run) {
  QV_CO_TRY(auto build, referenceOf(run.id.rawValue));
  co_return co_await buildParameters(std::move(build));
}

ProviderResult<bool> JenkinsProvider::isParameterized(std::string job) {
  {
    std::lock_guard guard(lock_);
    if (const auto found = parameterized_.find(job); found != parameterized_.end()) co_return found->second;
  }
  QV_CO_TRY(auto answer,
            co_await client_->get(apiPath(job), tree("property[parameterDefinitions[name]]"), {}, false));
  QV_CO_TRY(auto node, decodeJenkins<JenkinsNode>(answer.body));
  const bool value = !definitionsOf(node).empty();
  rememberParameterized(job, value);
  co_return value;
}

ProviderResult<void> JenkinsProvider::trigger(std::string job, ParameterValues parameters) {
  // Values go in the form body, never in the request line that servers and proxies log.
  QueryItems form;
  for (const auto& [name, value] : parameters) form.emplace_back(name, value);
  if (form.empty()) {
    QV_CO_TRY(const bool declares, co_await isParameterized(job));
    if (!declares) {
      QV_CO_TRY_VOID(co_await client_->post(jobPath(job) + "/build", {}, std::nullopt, true));
      co_return std::expected<void, CIProviderFailure>{};
    }
  }
  QV_CO_TRY_VOID(co_await client_->postForm(jobPath(job) + "/buildWithParameters", {}, std::move(form), true));
  co_return std::expected<void, CIProviderFailure>{};
}

ProviderResult<std::optional<domain::CIRun>> JenkinsProvider::dispatch(CIDispatchRequest request) {
  QV_CO_TRY_VOID(co_await trigger(request.pipeline.id.rawValue, request.allParameters()));
  co_return std::optional<domain::CIRun>{};
}

ProviderResult<void> JenkinsProvider::rerun(domain::CIRun run) {
  QV_CO_TRY(auto build, referenceOf(run.id.rawValue));
  QV_CO_TRY(auto values, co_await buildParameters(build));
  co_return co_await trigger(build.job, std::move(values));
}

ProviderResult<void> JenkinsProvider::cancel(domain::CIRun run) {
  QV_CO_TRY(const auto build, referenceOf(run.id.rawValue));
  QV_CO_TRY_VOID(co_await client_->post(buildPath(build) + "/stop", {}, std::nullopt, true));
  co_return std::expected<void, CIProviderFailure>{};
}

ProviderResult<void> JenkinsProvider::act(domain::CIJobAction, domain::CIJob) {
  co_return unsupported();
}

ProviderResult<std::vector<domain::CIStep>> JenkinsProvider::steps(domain::CIJob, domain::CIRun run) {
  const auto build = buildReference(run.id.rawValue);
  if (!build) co_return std::vector<domain::CIStep>{};
  if (lacksStages(build->job)) co_return std::vector<domain::CIStep>{};
  auto answer = co_await client_->get(buildPath(*build) + "/wfapi/describe", {}, {}, false);
  if (!answer) {
    if (std::holds_alternative<failure::notFound>(answer.error())) rememberStages(build->job, false);
    co_return std::vector<domain::CIStep>{};
  }
  auto document = decodeJenkins<JenkinsWorkflowRun>(answer->body);
  if (!document) co_return std::vector<domain::CIStep>{};
  rememberStages(build->job, true);
  co_return stepsOf(*document);
}

bool JenkinsProvider::lacksStages(const std::string& job) {
  std::lock_guard guard(lock_);
  const auto found = describesStages_.find(job);
  return found != describesStages_.end() && !found->second;
}

void JenkinsProvider::rememberStages(const std::string& job, bool value) {
  std::lock_guard guard(lock_);
  describesStages_[job] = value;
}

ProviderResult<std::vector<domain::CIArtifact>> JenkinsProvider::artifacts(domain::CIRun run) {
  QV_CO_TRY(const auto build, referenceOf(run.id.rawValue));
  QV_CO_TRY(auto answer, co_await client_->get(buildPath(build) + "/api/json",
                                                tree("artifacts[fileName,relativePath,displayPath]"), {}, true));
  QV_CO_TRY(auto document, decodeJenkins<JenkinsBuild>(answer.body));
  std::vector<domain::CIArtifact> artifacts;
  for (const auto& file : document.artifacts.value_or(std::vector<JenkinsArtifact>{})) {
    if (!file.relativePath || file.relativePath->empty()) continue;
    const std::string name = file.fileName ? *file.fileName : file.displayPath.value_or(*file.relativePath);
    artifacts.push_back(domain::CIArtifact{*file.relativePath, name, std::nullopt, false, std::nullopt});
  }
  co_return artifacts;
}

ProviderResult<void> JenkinsProvider::downloadArtifact(domain::CIArtifact artifact, domain::CIRun run,
                                                       std::filesystem::path destination,
                                                       DownloadProgressHandler progress) {
  QV_CO_TRY(const auto build, referenceOf(run.id.rawValue));
  co_return co_await client_->download(artifactPath(artifact, build), std::move(destination), {},
                                       std::move(progress), 2);
}

ProviderResult<std::optional<std::int64_t>> JenkinsProvider::artifactSize(domain::CIArtifact artifact,
                                                                          domain::CIRun run) {
  QV_CO_TRY(const auto build, referenceOf(run.id.rawValue));
  co_return co_await client_->contentLength(artifactPath(artifact, build));
}

ProviderResult<CILogChunk> JenkinsProvider::log(domain::CIJob job, std::int64_t offset) {
  const auto build = buildReference(job.id.rawValue);
  if (!build) co_return malformed("a build without an address: " + job.id.rawValue);
  const auto start = std::to_string(std::max<std::int64_t>(offset, 0));
  auto answer = co_await client_->getRange(buildPath(*build) + "/logText/progressiveText", queryItem("start", start),
                                           std::nullopt, 2);
  if (!answer) co_return logFailure(std::move(answer.error()), job.status);
  CILogChunk chunk;
  chunk.text = shownText(answer->body());
  const auto size =
      answer->header("x-text-size").and_then([](const std::string& text) { return decimalInteger(text); });
  chunk.nextOffset = size ? *size : offset + static_cast<std::int64_t>(answer->body().size());
  chunk.replacesPreviousContent = offset > 0 && size && *size < offset;
  const auto more = answer->header("x-more-data");
  chunk.isComplete = !(more && qv::text::lower(*more) == "true");
  co_return chunk;
}

}  // namespace qv::cicd::jenkins
