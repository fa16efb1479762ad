// The TeamCity provider: the run mapping, the reading operations, dispatch, cancel and rerun, approvals,
// artifacts and the build log.
#include "CICDKit/teamcity/TeamCityProvider.h"


#include "CICDKit/ProviderSupport.h"
#include "core/Coder.h"
#include "core/Text.h"

namespace qv::cicd::teamcity {
namespace {

using domain::CIProviderFailure;
using domain::CIStatus;
namespace failure = domain::CIProviderFailureCase;

constexpr std::string_view rootProject = "_Root";

QueryItems fields(std::string selector) {
  QueryItems items;
  items.emplace_back("fields", std::move(selector));
  return items;
}

QueryItems located(std::string locator, std::string selector) {
  QueryItems items;
  items.emplace_back("locator", std::move(locator));
  items.emplace_back("fields", std::move(selector));
  return items;
}

domain::CIPipelineCapabilities capabilities(bool enabled) {
  domain::CIPipelineCapabilities result;
  result.canDispatch = enabled;
  result.canCancelRun = true;
  result.canRerunRun = true;
  result.rerunsFailedJobsOnly = false;
  result.deliversLogIncrementally = false;
  result.refRequirement = domain::CIRefRequirement::optional;
  result.canRerunFailedJobsOnly = false;
  result.reportsRunParameters = true;
  result.acceptsJobVariables = false;
  result.canRerunWithDebugLogging = false;
  result.acceptsExtraParameters = true;
  return result;
}

// {"property": [{"name": …, "value": …}, …]} in the order of the names.
qv::Json propertyList(const std::map<std::string, std::string>& values) {
  qv::Json list = qv::Json::array();
  for (const auto& [name, value] : values) list.push_back(qv::Json{{"name", name}, {"value", value}});
  return qv::Json{{"property", std::move(list)}};
}

}  // namespace

CIStatus runStatus(const std::optional<std::string>& state, const std::optional<std::string>& status,
                   bool cancelled) {
  if (cancelled) return CIStatus::cancelled;
  const auto stateWord = state ? qv::text::lower(*state) : std::string();
  if (state && stateWord == "queued") return CIStatus::queued;
  if (state && stateWord == "running") return CIStatus::running;
  if (!status) return CIStatus::attention;
  const auto word = qv::text::upper(*status);
  if (word == "SUCCESS") return CIStatus::succeeded;
  if (word == "FAILURE" || word == "ERROR") return CIStatus::failed;
  return CIStatus::attention;
}

std::string providerStatusText(const std::optional<std::string>& state, const std::optional<std::string>& status,
                               bool cancelled) {
  if (cancelled) return "CANCELED";
  if (state) {
    const auto word = qv::text::lower(*state);
    if (word == "queued" || word == "running") return *state;
  }
  if (status) return *status;
  return state.value_or("");
}

std::string fullProjectName(const std::string& id, const std::vector<TeamCityProject>& projects) {
  if (id == rootProject) return "";
  std::map<std::string, std::pair<std::string, std::optional<std::string>>> table;
  for (const auto& project : projects)
    if (project.id) table.insert_or_assign(*project.id, std::pair{project.name.value_or(*project.id), project.parentProjectId});
  std::vector<std::string> names;
  std::string current = id;
  while (current != rootProject && names.size() != table.size() + 1) {
    const auto found = table.find(current);
    if (found == table.end()) break;
    names.push_back(found->second.first);
    if (!found->second.second) break;
    current = *found->second.second;
  }
  std::string joined;
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    if (!joined.empty()) joined += " / ";
    joined += *name;
  }
  return joined;
}

TeamCityProvider::TeamCityProvider(domain::CIAccount account, std::shared_ptr<ProviderHTTPClient> client,
                                   ProviderTexts texts)
    : account_(std::move(account)), client_(std::move(client)), texts_(std::move(texts)) {}

std::shared_ptr<PipelineProvider> makeTeamCityProvider(domain::CIAccount account,
                                                       std::shared_ptr<ProviderHTTPClient> client, ProviderTexts texts) {
  return std::make_shared<TeamCityProvider>(std::move(account), std::move(client), std::move(texts));
}

domain::CIRun TeamCityProvider::makeRun(const TeamCityBuild& build, const domain::CIPipelineID& pipeline,
                                        const domain::CIProjectID& project) const {
  domain::CIRun run;
  run.id = domain::CIRunID{build.id ? std::to_string(*build.id) : std::string()};
  run.pipelineID = pipeline;
  run.projectID = project;
  run.accountID = account_.id;
  run.number = build.number ? decimalInteger(*build.number).value_or(0) : 0;
  run.title = build.number ? "#" + *build.number : texts_(localization::LocalizableText{"Queued", "Queued", {}});
  const bool cancelled = build.canceledInfo.has_value();
  run.status = runStatus(build.state, build.status, cancelled);
  run.providerStatus = providerStatusText(build.state, build.status, cancelled);
  run.branch = build.branchName.value_or("");
  if (build.revisions && build.revisions->revision && !build.revisions->revision->empty())
    run.commit = build.revisions->revision->front().version.value_or("");
  if (build.triggered) {
    run.trigger = build.triggered->type.value_or("");
    if (build.triggered->user)
      run.actor = build.triggered->user->name ? build.triggered->user->name : build.triggered->user->username;
  }
  const auto queued = timestampOf(build.queuedDate);
  run.startedAt = timestampOf(build.startDate);
  run.createdAt = queued ? *queued : run.startedAt.value_or(distantPast);
  run.finishedAt = timestampOf(build.finishDate);
  if (build.webUrl) run.webURL = domain::Url::parse(*build.webUrl);
  return run;
}

ProviderResult<CIAccountIdentity> TeamCityProvider::identify() {
  QV_CO_TRY(auto answer, co_await client_->get("app/rest/users/current", fields("username,name"), {}, false));
  QV_CO_TRY(auto user, decodeTeamCity<TeamCityUser>(answer.body));
  const std::string login = user.username.value_or(account_.login);
  co_return CIAccountIdentity{login, user.name.value_or(login)};
}

ProviderResult<std::vector<domain::CIProject>> TeamCityProvider::projects() {
  QV_CO_TRY(auto answer,
            co_await client_->get("app/rest/projects", fields("project(id,name,parentProjectId)"), {}, true));
  QV_CO_TRY(auto list, decodeTeamCity<TeamCityProjectList>(answer.body));
  const auto all = list.project.value_or(std::vector<TeamCityProject>{});
  std::vector<domain::CIProject> projects;
  for (const auto& project : all) {
    if (!project.id || *project.id == rootProject) continue;
    projects.push_back(domain::CIProject{domain::CIProjectID{*project.id}, account_.id,
                                         project.name.value_or(*project.id), fullProjectName(*project.id, all), ""});
  }
  co_return projects;
}

ProviderResult<std::vector<domain::CIPipeline>> TeamCityProvider::pipelines(domain::CIProject project) {
  const std::string selector =
      "buildType(id,name,paused,webUrl,builds($locator(count:1,running:any,canceled:any,failedToStart:any),build(" +
      std::string(buildFields) + ")))";
  QV_CO_TRY(auto answer, co_await client_->get("app/rest/buildTypes",
                                                located("project:(id:" + project.id.rawValue + ")", selector), {},
                                                true));
  QV_CO_TRY(auto list, decodeTeamCity<TeamCityBuildTypeList>(answer.body));
  std::vector<domain::CIPipeline> pipelines;
  for (const auto& type : list.buildType.value_or(std::vector<TeamCityBuildType>{})) {
    if (!type.id) continue;
    domain::CIPipeline pipeline;
    pipeline.id = domain::CIPipelineID{*type.id};
    pipeline.projectID = project.id;
    pipeline.accountID = account_.id;
    pipeline.name = type.name.value_or(*type.id);
    pipeline.isSynthesized = false;
    pipeline.isEnabled = type.paused != true;
    pipeline.capabilities = capabilities(pipeline.isEnabled);
    if (const auto* builds = type.builds(); builds && builds->build && !builds->build->empty())
      pipeline.lastRun = makeRun(builds->build->front(), pipeline.id, project.id);
    pipelines.push_back(std::move(pipeline));
  }
  co_return pipelines;
}

ProviderResult<std::vector<domain::CIRun>> TeamCityProvider::runs(domain::CIPipeline pipeline, std::int64_t limit) {
  const std::string locator = "buildType:(id:" + pipeline.id.rawValue + "),count:" +
                              std::to_string(std::max<std::int64_t>(limit, 1)) +
                              ",running:any,canceled:any,failedToStart:any";
  QV_CO_TRY(auto answer, co_await client_->get("app/rest/builds",
                                                located(locator, "build(" + std::string(buildFields) + ")"), {}, true));
  QV_CO_TRY(auto list, decodeTeamCity<TeamCityBuildList>(answer.body));
  std::vector<domain::CIRun> runs;
  for (const auto& build : list.build.value_or(std::vector<TeamCityBuild>{}))
    runs.push_back(makeRun(build, pipeline.id, pipeline.projectID));
  co_return runs;
}

ProviderResult<domain::CIRun> TeamCityProvider::run(domain::CIRun run) {
  QV_CO_TRY(auto answer,
            co_await client_->get("app/rest/builds/id:" + run.id.rawValue, fields(std::string(buildFields)), {}, true));
  QV_CO_TRY(auto build, decodeTeamCity<TeamCityBuild>(answer.body));
  co_return makeRun(build, run.pipelineID, run.projectID);
}

ProviderResult<bool> TeamCityProvider::probe(domain::CIProject project) {
  QV_CO_TRY(auto answer, co_await client_->get("app/rest/buildTypes",
                                                located("project:(id:" + project.id.rawValue + "),count:1",
                                                        "buildType(id)"),
                                                {}, true));
  QV_CO_TRY(auto list, decodeTeamCity<TeamCityBuildTypeList>(answer.body));
  co_return list.buildType && !list.buildType->empty();
}

ProviderResult<std::vector<domain::CIRef>> TeamCityProvider::branches(domain::CIPipeline pipeline) {
  QV_CO_TRY(auto answer, co_await client_->get("app/rest/buildTypes/id:" + pipeline.id.rawValue + "/branches",
                                                fields("branch(name,default)"), {}, true));
  QV_CO_TRY(auto list, decodeTeamCity<TeamCityBranchList>(answer.body));
  std::vector<domain::CIRef> refs;
  for (const auto& branch : list.branch.value_or(std::vector<TeamCityBranch>{}))
    if (branch.name && !branch.name->empty())
      refs.push_back(domain::CIRef{*branch.name, domain::CIRef::Kind::branch, branch.isDefault == true, std::nullopt});
  co_return refs;
}

ProviderResult<std::vector<domain::CIJob>> TeamCityProvider::jobs(domain::CIRun run) {
  co_return std::vector<domain::CIJob>{
      wholeBuildJob(run, account_.id, texts_(localization::LocalizableText{"The build log", "The build log", {}}))};
}

ProviderResult<domain::CIParameterSet> TeamCityProvider::parameters(domain::CIPipeline pipeline) {
  QV_CO_TRY(auto answer, co_await client_->get("app/rest/buildTypes/id:" + pipeline.id.rawValue + "/parameters",
                                                fields("property(name,value,inherited,type(rawValue))"), {}, true));
  QV_CO_TRY(auto list, decodeTeamCity<TeamCityPropertyList>(answer.body));
  domain::CIParameterSet set;
  for (const auto& property : list.property.value_or(std::vector<TeamCityProperty>{}))
    if (auto parameter = makeParameter(property)) set.declared.push_back(std::move(*parameter));
  set.acceptsExtraParameters = true;
  co_return set;
}

ProviderResult<ParameterValues> TeamCityProvider::runParameters(domain::CIRun run) {
  QV_CO_TRY(auto answer, co_await client_->get("app/rest/builds/id:" + run.id.rawValue,
                                                fields("properties(property(name,value))"), {}, false));
  QV_CO_TRY(auto document, decodeTeamCity<TeamCityBuildProperties>(answer.body));
  ParameterValues values;
  if (document.properties && document.properties->property)
    for (const auto& property : *document.properties->property)
      if (property.name && property.value) values.insert_or_assign(*property.name, *property.value);
  co_return values;
}

ProviderResult<ParameterValues> TeamCityProvider::parameterValues(std::string buildType) {
  QV_CO_TRY(auto answer, co_await client_->get("app/rest/buildTypes/id:" + buildType + "/parameters",
                                                fields("property(name,value)"), {}, true));
  QV_CO_TRY(auto list, decodeTeamCity<TeamCityPropertyList>(answer.body));
  ParameterValues values;
  for (const auto& property : list.property.value_or(std::vector<TeamCityProperty>{}))
    if (property.name && property.value) values.insert_or_assign(*property.name, *property.value);
  co_return values;
}

ProviderResult<std::optional<domain::CIRun>> TeamCityProvider::dispatch(CIDispatchRequest request) {
  qv::Json body{{"buildType", qv::Json{{"id", request.pipeline.id.rawValue}}}};
  const auto branch = qv::text::trimSpacesAndNewlines(request.ref);
  if (!branch.empty()) body["branchName"] = branch;
  const auto values = request.allParameters();
  if (!values.empty()) body["properties"] = propertyList(values);
  QV_CO_TRY(auto bytes, jsonBody(body));
  QV_CO_TRY(auto answer, co_await client_->post("app/rest/buildQueue", {}, std::move(bytes), false));
  QV_CO_TRY(auto build, decodeTeamCity<TeamCityBuild>(answer.body));
  co_return std::optional<domain::CIRun>{makeRun(build, request.pipeline.id, request.pipeline.projectID)};
}

ProviderResult<void> TeamCityProvider::cancel(domain::CIRun run) {
  const qv::Json body{{"comment", "Cancelled from a device"}, {"readdIntoQueue", false}};
  QV_CO_TRY(auto bytes, jsonBody(body));
  const std::string path =
      (run.status == CIStatus::queued ? "app/rest/buildQueue/id:" : "app/rest/builds/id:") + run.id.rawValue;
  QV_CO_TRY_VOID(co_await client_->post(path, {}, std::move(bytes), false));
  co_return std::expected<void, CIProviderFailure>{};
}

ProviderResult<void> TeamCityProvider::rerun(domain::CIRun run) {
  QV_CO_TRY(auto answer, co_await client_->get("app/rest/builds/id:" + run.id.rawValue,
                                                fields("branchName,lastChanges(change(id)),properties(property(name,"
                                                       "value,type(rawValue)))"),
                                                {}, false));
  QV_CO_TRY(auto source, decodeTeamCity<TeamCityRerunSource>(answer.body));
  // Members in ascending key order: the body is written with sorted keys.
  qv::Json body = qv::Json::object();
  const std::string branch = source.branchName.value_or(run.branch);
  if (!branch.empty()) body["branchName"] = branch;
  body["buildType"] = qv::Json{{"id", run.pipelineID.rawValue}};
  qv::Json changes = qv::Json::array();
  if (source.lastChanges && source.lastChanges->change)
    for (const auto& change : *source.lastChanges->change) {
      if (!change.id || change.id->empty()) continue;
      if (const auto number = decimalInteger(*change.id))
        changes.push_back(qv::Json{{"id", *number}});
      else
        changes.push_back(qv::Json{{"id", *change.id}});
    }
  if (!changes.empty()) body["lastChanges"] = qv::Json{{"change", std::move(changes)}};
  auto current = co_await parameterValues(run.pipelineID.rawValue);
  const auto properties =
      rerunProperties(source.properties && source.properties->property ? *source.properties->property
                                                                        : std::vector<TeamCityProperty>{},
                      current ? std::optional<ParameterValues>(std::move(*current)) : std::nullopt);
  if (!properties.empty()) body["properties"] = propertyList(properties);
  QV_CO_TRY(auto bytes, jsonBody(body));
  QV_CO_TRY_VOID(co_await client_->post("app/rest/buildQueue", {}, std::move(bytes), false));
  co_return std::expected<void, CIProviderFailure>{};
}

ProviderResult<std::vector<domain::CIPendingDecision>> TeamCityProvider::pendingDecisions(domain::CIRun run) {
  std::vector<domain::CIPendingDecision> decisions;
  if (run.status != CIStatus::awaitingDecision) co_return decisions;
  auto answer = co_await client_->get(
      "app/rest/buildQueue/id:" + run.id.rawValue + "/approvalInfo",
      fields("status,canBeApprovedByCurrentUser,userApprovals(userApproval(approved,user(username,name))),"
             "groupApprovals(groupApproval(requiredApprovalsCount,group(name),currentlyApprovedBy(user(username))))"),
      {}, false);
  if (!answer) co_return decisions;
  auto info = decodeTeamCity<TeamCityApprovalInfo>(answer->body);
  if (!info || info->status != "waitingForApproval") co_return decisions;
  domain::CIPendingDecision decision;
  decision.id = run.id.rawValue;
  decision.subject = run.title.empty() ? run.branch : run.title;
  decision.explanation = approvalExplanation(*info);
  decision.isDecidableByViewer = info->canBeApprovedByCurrentUser == true;
  decision.allowsRejection = false;
  decision.acceptsComment = false;
  decisions.push_back(std::move(decision));
  co_return decisions;
}

ProviderResult<void> TeamCityProvider::decide(domain::CIPendingDecision decision, domain::CIRun, bool approve,
                                              std::string) {
  if (!approve) co_return unsupported();
  QV_CO_TRY_VOID(co_await client_->post("app/rest/buildQueue/id:" + decision.id + "/approve", {}, std::nullopt,
                                        false));
  co_return std::expected<void, CIProviderFailure>{};
}

ProviderResult<void> TeamCityProvider::rerunFailedJobs(domain::CIRun) {
  co_return unsupported();
}

ProviderResult<void> TeamCityProvider::rerunWithDebugLogging(domain::CIRun, bool) {
  co_return unsupported();
}

ProviderResult<void> TeamCityProvider::rerunJobWithDebugLogging(domain::CIJob) {
  co_return unsupported();
}

ProviderResult<void> TeamCityProvider::act(domain::CIJobAction, domain::CIJob) {
  co_return unsupported();
}

ProviderResult<void> TeamCityProvider::retry(domain::CIJob, std::vector<domain::CIJobVariable>) {
  co_return unsupported();
}

ProviderResult<std::vector<domain::CIArtifact>> TeamCityProvider::artifacts(domain::CIRun run) {
  QV_CO_TRY(auto answer, co_await client_->get("app/rest/builds/id:" + run.id.rawValue + "/artifacts/children",
                                                fields("file(name,fullName,size,content(href))"), {}, true));
  QV_CO_TRY(auto files, decodeTeamCity<TeamCityFiles>(answer.body));
  std::vector<domain::CIArtifact> artifacts;
  for (const auto& file : files.file.value_or(std::vector<TeamCityFile>{})) {
    if (!file.content || !file.content->href || !file.name) continue;
    artifacts.push_back(domain::CIArtifact{*file.content->href, file.fullName.value_or(*file.name), file.size,
                                           false, std::nullopt});
  }
  co_return artifacts;
}

ProviderResult<void> TeamCityProvider::downloadArtifact(domain::CIArtifact artifact, domain::CIRun,
                                                        std::filesystem::path destination,
                                                        DownloadProgressHandler progress) {
  std::string path = artifact.id;
  if (path.starts_with('/')) path.erase(0, 1);
  co_return co_await client_->download(std::move(path), std::move(destination), {}, std::move(progress), 2);
}

ProviderResult<CILogChunk> TeamCityProvider::log(domain::CIJob job, std::int64_t) {
  QueryItems query;
  query.emplace_back("buildId", job.id.rawValue);
  query.emplace_back("plain", "true");
  auto answer = co_await client_->getRange("downloadBuildLog.html", std::move(query), std::nullopt, 2);
  if (!answer) co_return logFailure(std::move(answer.error()), job.status);
  co_return CILogChunk{shownText(answer->body()), 0, true, !domain::isActive(job.status)};
}

}  // namespace qv::cicd::teamcity
