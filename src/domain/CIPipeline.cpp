// Derived values of CI accounts and pipelines.
#include "domain/CIPipeline.h"

namespace qv::domain {

std::string CIAccount::title() const {
  return displayName.empty() ? login : displayName;
}

std::string CIAccount::host() const {
  return apiRoot.host().value_or("");
}

std::optional<CIStatus> CIPipeline::lastStatus() const {
  if (!lastRun) return std::nullopt;
  return lastRun->status;
}

}  // namespace qv::domain
