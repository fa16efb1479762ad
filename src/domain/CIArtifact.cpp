// Download progress as a fraction.
#include "domain/CIArtifact.h"

#include <algorithm>

namespace qv::domain {

std::optional<double> CIDownloadProgress::fractionCompleted() const {
  if (!expectedBytes || *expectedBytes <= 0) return std::nullopt;
  return std::min(static_cast<double>(receivedBytes) / static_cast<double>(*expectedBytes), 1.0);
}

}  // namespace qv::domain
