// What a manual start of a pipeline asks for, and the halts of a run that wait for a person.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/Record.h"
#include "core/Variant.h"

namespace qv::domain {

struct CIParameterOption {
  // The value sent.
  std::string value;
  // What is shown.
  std::string label;
  friend bool operator==(const CIParameterOption&, const CIParameterOption&) = default;
};
QV_RECORD(CIParameterOption, value, label)

// How a parameter's value is asked for; every value still travels as text.
namespace CIParameterKindCase {
QV_UNIT_CASE(text)
QV_UNIT_CASE(multilineText)
QV_UNIT_CASE(number)
// A two-state value: the texts sent for the checked and the unchecked state.
struct flag {
  static constexpr std::string_view caseName = "flag";
  std::string checked;
  std::string unchecked;
  friend bool operator==(const flag&, const flag&) = default;
};
QV_RECORD(flag, checked, unchecked)
struct choice {
  static constexpr std::string_view caseName = "choice";
  // In the provider's order; an unlabelled payload, written under "_0".
  std::vector<CIParameterOption> options;
  friend bool operator==(const choice&, const choice&) = default;
};
QV_RECORD_FIELDS(choice, qv::field("_0", &choice::options))
QV_CHECK_RECORD(choice, options)
QV_UNIT_CASE(secret)
}  // namespace CIParameterKindCase

using CIParameterKind =
    std::variant<CIParameterKindCase::text, CIParameterKindCase::multilineText, CIParameterKindCase::number,
                 CIParameterKindCase::flag, CIParameterKindCase::choice, CIParameterKindCase::secret>;

// A flag sending "true" and "false", the kind of boolean parameters.
CIParameterKind booleanParameterKind();

struct CIParameter {
  // The provider's name, the key of its value in a dispatch, and the parameter's identity.
  std::string name;
  std::optional<std::string> title;
  std::optional<std::string> explanation;
  CIParameterKind kind;
  std::string defaultValue;
  bool isRequired = false;
  friend bool operator==(const CIParameter&, const CIParameter&) = default;
};
QV_RECORD(CIParameter, name, title, explanation, kind, defaultValue, isRequired)

struct CIParameterSet {
  std::vector<CIParameter> declared;
  // Parameters beyond the declared ones may be sent.
  bool acceptsExtraParameters = false;

  static const CIParameterSet none;
  // Nothing to ask for and nothing that may be added.
  bool isEmpty() const;

  friend bool operator==(const CIParameterSet&, const CIParameterSet&) = default;
};
QV_RECORD(CIParameterSet, declared, acceptsExtraParameters)

// One halt of a run that waits for a person to approve, reject or supply values.
struct CIPendingDecision {
  // The provider's identifier of the halt within its run.
  std::string id;
  std::string subject;
  std::optional<std::string> explanation;
  bool isDecidableByViewer = false;
  bool allowsRejection = false;
  bool acceptsComment = true;
  // Values asked for that no entry of `parameters` describes.
  std::vector<std::string> requestedValues;
  std::vector<CIParameter> parameters;

  bool isPlainApproval() const;
  bool hasParameters() const;
  // Approve or reject alone answers it.
  bool needsNoInput() const;

  friend bool operator==(const CIPendingDecision&, const CIPendingDecision&) = default;
};
QV_RECORD_FIELDS(CIPendingDecision, qv::field("id", &CIPendingDecision::id),
                 qv::field("subject", &CIPendingDecision::subject),
                 qv::field("explanation", &CIPendingDecision::explanation),
                 qv::field("isDecidableByViewer", &CIPendingDecision::isDecidableByViewer),
                 qv::field("allowsRejection", &CIPendingDecision::allowsRejection),
                 qv::field("acceptsComment", &CIPendingDecision::acceptsComment, qv::Presence::defaulted),
                 qv::field("requestedValues", &CIPendingDecision::requestedValues, qv::Presence::defaulted),
                 qv::field("parameters", &CIPendingDecision::parameters, qv::Presence::defaulted))
QV_CHECK_RECORD(CIPendingDecision, id, subject, explanation, isDecidableByViewer, allowsRejection,
                acceptsComment, requestedValues, parameters)

}  // namespace qv::domain
