// TeamCity parameters: type texts read into the way a value is asked for, the properties a rerun
// sends again, and who still has to approve a queued build.
#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <memory>

#include "CICDKit/teamcity/TeamCityProvider.h"
#include "core/CharacterBreaks.h"

namespace qv::cicd::teamcity {
namespace {

// The text's user-perceived characters, in order.
std::vector<std::string_view> graphemes(std::string_view text) {
  std::vector<std::string_view> pieces;
  UErrorCode status = U_ZERO_ERROR;
  UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  auto iterator = text::newCharacterBreaks();
  if (!iterator) status = U_MISSING_RESOURCE_ERROR;
  if (U_SUCCESS(status)) iterator->setText(utext, status);
  if (U_FAILURE(status)) {
    // Without ICU's help every byte stands alone; the delimiters are ASCII either way.
    for (std::size_t index = 0; index < text.size(); ++index) pieces.push_back(text.substr(index, 1));
  } else {
    for (std::int32_t start = iterator->first(), end = iterator->next(); end != icu::BreakIterator::DONE;
         start = end, end = iterator->next())
      pieces.push_back(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
  }
  iterator.reset();
  utext_close(utext);
  return pieces;
}

std::string trimmedSpacesAndTabs(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return std::string(text);
}

std::optional<std::string> attribute(const std::map<std::string, std::string>& attributes, const std::string& key) {
  const auto found = attributes.find(key);
  if (found == attributes.end()) return std::nullopt;
  return found->second;
}

std::string firstWord(std::string_view text) {
  const auto start = text.find_first_not_of(' ');
  if (start == std::string_view::npos) return "";
  const auto end = text.find(' ', start);
  return std::string(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

std::vector<domain::CIParameterOption> choiceOptions(const std::map<std::string, std::string>& attributes) {
  std::vector<domain::CIParameterOption> options;
  for (int index = 1;; ++index) {
    const auto value = attribute(attributes, "data_" + std::to_string(index));
    if (!value) break;
    options.push_back(
        domain::CIParameterOption{*value, attribute(attributes, "label_" + std::to_string(index)).value_or(*value)});
  }
  return options;
}

}  // namespace

std::map<std::string, std::string> parseAttributes(std::string_view text) {
  std::map<std::string, std::string> attributes;
  const auto pieces = graphemes(text);
  std::string key, value;
  bool inside = false;
  for (std::size_t index = 0; index < pieces.size(); ++index) {
    const auto piece = pieces[index];
    const bool quoteFollows = index + 1 < pieces.size() && pieces[index + 1] == "'";
    if (!inside) {
      if (piece == "=") {
        if (quoteFollows) {
          ++index;
          inside = true;
          value.clear();
        }
      } else if (piece == " ") {
        key.clear();
      } else {
        key += piece;
      }
    } else if (piece == "'") {
      if (quoteFollows) {
        ++index;
        value += '\'';
      } else {
        attributes.insert_or_assign(trimmedSpacesAndTabs(key), value);
        key.clear();
        value.clear();
        inside = false;
      }
    } else {
      value += piece;
    }
  }
  return attributes;
}

ParameterTypeSpec parseTypeSpec(std::string_view text) {
  const auto attributes = parseAttributes(text);
  ParameterTypeSpec typeSpec;
  typeSpec.display = attribute(attributes, "display");
  typeSpec.label = attribute(attributes, "label");
  typeSpec.explanation = attribute(attributes, "description");
  const auto word = firstWord(text);
  if (word == "checkbox") {
    typeSpec.kind = domain::CIParameterKindCase::flag{attribute(attributes, "checkedValue").value_or("true"),
                                                           attribute(attributes, "uncheckedValue").value_or("")};
  } else if (word == "select") {
    typeSpec.kind = domain::CIParameterKindCase::choice{choiceOptions(attributes)};
  } else if (word == "password") {
    typeSpec.kind = domain::CIParameterKindCase::secret{};
  } else {
    typeSpec.kind = domain::CIParameterKindCase::text{};
  }
  return typeSpec;
}

std::optional<domain::CIParameter> makeParameter(const TeamCityProperty& property) {
  if (!property.name || property.name->empty() || property.name->starts_with("teamcity.")) return std::nullopt;
  const auto typeSpec =
      parseTypeSpec(property.type && property.type->rawValue ? *property.type->rawValue : std::string());
  if (typeSpec.display == "hidden") return std::nullopt;
  domain::CIParameter parameter;
  parameter.name = *property.name;
  parameter.title = typeSpec.label;
  parameter.explanation = typeSpec.explanation;
  parameter.kind = typeSpec.kind;
  const bool secret = std::holds_alternative<domain::CIParameterKindCase::secret>(parameter.kind);
  parameter.defaultValue = secret ? std::string() : property.value.value_or("");
  parameter.isRequired = typeSpec.display == "prompt" && property.value.value_or("").empty();
  return parameter;
}

bool isWithheldFromRerun(std::string_view name, std::string_view value, const std::optional<std::string>& typeSpec) {
  for (const std::string_view prefix : {"teamcity.", "system.teamcity.", "env.TEAMCITY_", "build.vcs.", "env.BUILD_"})
    if (name.starts_with(prefix)) return true;
  if (name == "build.number" || name == "build.counter") return true;
  if (typeSpec && firstWord(*typeSpec) == "password") return true;
  if (value.starts_with("credentialsJSON:")) return true;
  return !value.empty() && value.find_first_not_of('*') == std::string_view::npos;
}

std::map<std::string, std::string> rerunProperties(const std::vector<TeamCityProperty>& source,
                                                   const std::optional<ParameterValues>& current) {
  std::map<std::string, std::string> properties;
  for (const auto& property : source) {
    if (!property.name || property.name->empty() || !property.value) continue;
    const auto typeSpec = property.type ? property.type->rawValue : std::nullopt;
    if (isWithheldFromRerun(*property.name, *property.value, typeSpec)) continue;
    if (current && !current->empty()) {
      const auto found = current->find(*property.name);
      if (found != current->end() && found->second == *property.value) continue;
    }
    properties.insert_or_assign(*property.name, *property.value);
  }
  return properties;
}

std::optional<std::string> approvalExplanation(const TeamCityApprovalInfo& info) {
  std::vector<std::string> parts;
  std::string users;
  if (info.userApprovals && info.userApprovals->userApproval)
    for (const auto& approval : *info.userApprovals->userApproval) {
      if (approval.approved == true || !approval.user) continue;
      const auto name = approval.user->name ? approval.user->name : approval.user->username;
      if (!name) continue;
      if (!users.empty()) users += ", ";
      users += *name;
    }
  if (!users.empty()) parts.push_back(std::move(users));
  if (info.groupApprovals && info.groupApprovals->groupApproval)
    for (const auto& approval : *info.groupApprovals->groupApproval) {
      const std::int64_t required = approval.requiredApprovalsCount.value_or(0);
      const auto approved = static_cast<std::int64_t>(
          approval.currentlyApprovedBy && approval.currentlyApprovedBy->user ? approval.currentlyApprovedBy->user->size()
                                                                              : 0);
      if (approved < required)
        parts.push_back((approval.group ? approval.group->name.value_or("") : std::string()) + " " +
                        std::to_string(approved) + "/" + std::to_string(required));
    }
  if (parts.empty()) return std::nullopt;
  std::string joined;
  for (const auto& part : parts) {
    if (!joined.empty()) joined += " \u00B7 ";
    joined += part;
  }
  return joined;
}

}  // namespace qv::cicd::teamcity
