// Inputs of workflow and CI definition files to dispatch parameters, over the YAML outline.
#include "CICDKit/PipelineDefinitionReader.h"

#include "CICDKit/YAMLOutline.h"
#include "core/Text.h"

namespace qv::cicd {
namespace {

using domain::CIParameter;
using domain::CIParameterKind;
namespace kinds = domain::CIParameterKindCase;

CIParameterKind kindOf(const std::string& type, const std::vector<std::string>& options) {
  if (!options.empty()) {
    kinds::choice choice;
    for (const auto& option : options) choice.options.push_back(domain::CIParameterOption{option, option});
    return choice;
  }
  if (type == "boolean") return domain::booleanParameterKind();
  if (type == "number") return kinds::number{};
  return kinds::text{};
}

CIParameter parameter(const std::string& name, const YAMLNode& node, bool gitLabRules) {
  if (node.kind != YAMLNode::Kind::mapping)
    return CIParameter{name, std::nullopt, std::nullopt, kinds::text{}, "", gitLabRules};
  std::vector<std::string> options;
  const auto optionsPair = std::ranges::find(node.pairs, "options", &YAMLPair::key);
  if (optionsPair != node.pairs.end() && optionsPair->value.kind == YAMLNode::Kind::sequence)
    options = optionsPair->value.items;
  const std::string type = qv::text::lower(YAMLOutline::scalar("type", node.pairs).value_or(""));
  const auto defaultValue = YAMLOutline::scalar("default", node.pairs);
  std::optional<std::string> explanation = YAMLOutline::scalar("description", node.pairs);
  if (explanation && explanation->empty()) explanation.reset();
  const bool required =
      gitLabRules ? !defaultValue
                  : qv::text::lower(YAMLOutline::scalar("required", node.pairs).value_or("")) == "true";
  return CIParameter{
      name, std::nullopt, std::move(explanation), kindOf(type, options), defaultValue.value_or(""), required};
}

std::vector<CIParameter> parameters(const YAMLNode* inputs, bool gitLabRules) {
  std::vector<CIParameter> found;
  if (!inputs || inputs->kind != YAMLNode::Kind::mapping) return found;
  for (const auto& pair : inputs->pairs) found.push_back(parameter(pair.key, pair.value, gitLabRules));
  return found;
}

}  // namespace

const GitHubDefinition GitHubDefinition::empty{};

GitHubDefinition gitHubDefinition(std::string_view workflowText) {
  const YAMLOutline outline(workflowText);
  const auto* trigger = outline.root().node({"on", "workflow_dispatch"});
  // The short trigger forms ("on: workflow_dispatch", a list naming it) are found by the word alone.
  if (!trigger && workflowText.find("workflow_dispatch") == std::string_view::npos)
    return GitHubDefinition::empty;
  return GitHubDefinition{true,
                          parameters(outline.root().node({"on", "workflow_dispatch", "inputs"}), false)};
}

std::vector<CIParameter> gitLabInputs(std::string_view ciFileText) {
  const YAMLOutline outline(ciFileText);
  return parameters(outline.root().node({"spec", "inputs"}), true);
}

}  // namespace qv::cicd
