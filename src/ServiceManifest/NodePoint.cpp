// The order of rendezvous points.
#include "ServiceManifest/NodePoint.h"

#include <tuple>

namespace qv::manifest {

bool operator<(const NodePoint& a, const NodePoint& b) {
  const auto fingerprint = [](const NodePoint& point) {
    return point.keyFingerprint ? std::optional(point.keyFingerprint->data) : std::nullopt;
  };
  return std::tuple(a.host, a.port, fingerprint(a)) < std::tuple(b.host, b.port, fingerprint(b));
}

}  // namespace qv::manifest
