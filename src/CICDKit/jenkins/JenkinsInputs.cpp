// Jenkins input steps: the inputs a pipeline build waits at as pending decisions, proceeding past them,
// aborting them and submitting the values they ask for.
#include <algorithm>
#include <array>

#include "CICDKit/ProviderSupport.h"
#include "CICDKit/jenkins/JenkinsProvider.h"
#include "core/Coder.h"
#include "core/Text.h"

namespace qv::cicd::jenkins {
namespace {

using domain::CIProviderFailure;
namespace failure = domain::CIProviderFailureCase;

constexpr std::array<std::string_view, 3> fileParameterKinds{
    "FileParameterDefinition", "StashedFileParameterDefinition", "Base64FileParameterDefinition"};

std::unexpected<CIProviderFailure> malformed(std::string text) {
  return std::unexpected(CIProviderFailure{failure::malformedResponse{std::move(text)}});
}

std::expected<BuildReference, CIProviderFailure> referenceOf(const domain::CIRun& run) {
  if (auto reference = buildReference(run.id.rawValue)) return *reference;
  return malformed("build without a reference: " + run.id.rawValue);
}

// The parameter's own members where present, else its definition's; the class is always the definition's.
JenkinsParameterDefinition merged(const JenkinsPendingInputParameter& parameter) {
  const JenkinsParameterDefinition definition = parameter.definition.value_or(JenkinsParameterDefinition{});
  JenkinsParameterDefinition out;
  out.name = parameter.name ? parameter.name : definition.name;
  out.type = parameter.type ? parameter.type : definition.type;
  out.description = parameter.description ? parameter.description : definition.description;
  out.choices = parameter.choices ? parameter.choices : definition.choices;
  out.defaultParameterValue =
      parameter.defaultParameterValue ? parameter.defaultParameterValue : definition.defaultParameterValue;
  out.className = definition.className;
  return out;
}

qv::Json submittedEntry(const domain::CIParameter& parameter, const ParameterValues& values) {
  const auto given = values.find(parameter.name);
  const std::string value = given != values.end() ? given->second : parameter.defaultValue;
  qv::Json entry = qv::Json::object();
  entry["name"] = parameter.name;
  if (const auto* flag = std::get_if<domain::CIParameterKindCase::flag>(&parameter.kind))
    entry["value"] = value == flag->checked;
  else
    entry["value"] = value;
  return entry;
}

}  // namespace

InputRequest inputParameters(const std::vector<JenkinsPendingInputParameter>& inputs) {
  std::vector<JenkinsParameterDefinition> definitions;
  std::vector<std::string> names;
  for (const auto& input : inputs) {
    definitions.push_back(merged(input));
    if (definitions.back().name) names.push_back(*definitions.back().name);
  }
  const auto isFile = [](const JenkinsParameterDefinition& definition) {
    return std::ranges::find(fileParameterKinds, definition.kindName()) != fileParameterKinds.end();
  };
  if (std::ranges::any_of(definitions, isFile)) return InputRequest{{}, std::move(names)};
  std::vector<domain::CIParameter> parameters;
  for (const auto& definition : definitions) {
    auto parameter = ciParameter(definition);
    if (!parameter) continue;
    if (const auto* choice = std::get_if<domain::CIParameterKindCase::choice>(&parameter->kind);
        choice && choice->options.empty())
      parameter->kind = domain::CIParameterKindCase::text{};
    parameters.push_back(std::move(*parameter));
  }
  if (parameters.size() == definitions.size()) return InputRequest{std::move(parameters), {}};
  return InputRequest{{}, std::move(names)};
}

std::expected<std::string, CIProviderFailure> inputID(const domain::CIPendingDecision& decision) {
  if (decision.id.empty() || containsNonIdentifierCharacter(decision.id)) return malformed("input with a malformed id");
  return decision.id;
}

std::optional<domain::CIPendingDecision> pendingDecision(const JenkinsPendingInput& input, const domain::CIRun& run) {
  if (!input.id || input.id->empty()) return std::nullopt;
  domain::CIPendingDecision decision;
  decision.id = *input.id;
  const std::string message = qv::text::trimSpacesAndNewlines(input.message.value_or(""));
  decision.subject = message.empty() ? run.title : message;
  if (!message.empty()) decision.explanation = run.title;
  decision.isDecidableByViewer = true;
  decision.allowsRejection = true;
  decision.acceptsComment = false;
  auto request = inputParameters(input.inputs.value_or(std::vector<JenkinsPendingInputParameter>{}));
  decision.parameters = std::move(request.parameters);
  decision.requestedValues = std::move(request.requestedValues);
  return decision;
}

ProviderResult<std::vector<domain::CIPendingDecision>> JenkinsProvider::pendingDecisions(domain::CIRun run) {
  std::vector<domain::CIPendingDecision> decisions;
  if (run.status != domain::CIStatus::queued && run.status != domain::CIStatus::running) co_return decisions;
  const auto build = buildReference(run.id.rawValue);
  if (!build || lacksStages(build->job)) co_return decisions;
  auto answer = co_await client_->get(buildPath(*build) + "/wfapi/pendingInputActions", {}, {}, false);
  if (!answer) {
    if (std::holds_alternative<failure::notFound>(answer.error())) rememberStages(build->job, false);
    co_return decisions;
  }
  auto inputs = decodeJenkins<std::vector<JenkinsPendingInput>>(answer->body);
  if (!inputs) co_return decisions;
  for (const auto& input : *inputs)
    if (auto decision = pendingDecision(input, run)) decisions.push_back(std::move(*decision));
  co_return decisions;
}

ProviderResult<void> JenkinsProvider::decide(domain::CIPendingDecision decision, domain::CIRun run, bool approve,
                                             std::string) {
  QV_CO_TRY(const auto build, referenceOf(run));
  if (approve && (!decision.isDecidableByViewer || !decision.requestedValues.empty() || !decision.parameters.empty()))
    co_return unsupported();
  QV_CO_TRY(const auto id, inputID(decision));
  const std::string path = buildPath(build) + "/input/" + id + (approve ? "/proceedEmpty" : "/abort");
  QV_CO_TRY_VOID(co_await client_->post(path, {}, std::nullopt, true));
  co_return std::expected<void, CIProviderFailure>{};
}

ProviderResult<void> JenkinsProvider::approve(domain::CIPendingDecision decision, domain::CIRun run,
                                              ParameterValues values) {
  if (decision.parameters.empty()) {
    if (!values.empty()) co_return unsupported();
    co_return co_await decide(std::move(decision), std::move(run), true, std::string());
  }
  if (!decision.requestedValues.empty()) co_return unsupported();
  QV_CO_TRY(const auto build, referenceOf(run));
  QV_CO_TRY(const auto id, inputID(decision));
  qv::Json entries = qv::Json::array();
  for (const auto& parameter : decision.parameters) entries.push_back(submittedEntry(parameter, values));
  qv::Json document = qv::Json::object();
  document["parameter"] = std::move(entries);
  QV_CO_TRY(const auto body, jsonBody(document));
  QueryItems query;
  query.emplace_back("inputId", id);
  QueryItems form;
  form.emplace_back("json", shownText(body));
  QV_CO_TRY_VOID(co_await client_->postForm(buildPath(build) + "/wfapi/inputSubmit", std::move(query),
                                            std::move(form), true));
  co_return std::expected<void, CIProviderFailure>{};
}

}  // namespace qv::cicd::jenkins
