// Derived values of dispatch parameters and pending decisions.
#include "domain/CIParameter.h"

namespace qv::domain {

const CIParameterSet CIParameterSet::none{};

CIParameterKind booleanParameterKind() {
  return CIParameterKindCase::flag{"true", "false"};
}

bool CIParameterSet::isEmpty() const {
  return declared.empty() && !acceptsExtraParameters;
}

bool CIPendingDecision::isPlainApproval() const {
  return isDecidableByViewer && requestedValues.empty();
}
bool CIPendingDecision::hasParameters() const {
  return !parameters.empty();
}
bool CIPendingDecision::needsNoInput() const {
  return isPlainApproval() && parameters.empty();
}

}  // namespace qv::domain
