// Points made from catalogue nodes and endpoints, their order and their hash.
#include "ServiceManifest/NodePoint.h"

#include <functional>
#include <tuple>

#include "ServiceManifest/ManifestNode.h"

namespace qv::manifest {

NodePoint NodePoint::of(const ManifestNode& node) { return NodePoint{node.host, node.port, node.keyFingerprint}; }

NodePoint NodePoint::of(const domain::RendezvousEndpoint& endpoint) {
  return NodePoint{endpoint.host, endpoint.port, endpoint.keyFingerprint};
}

bool operator<(const NodePoint& a, const NodePoint& b) {
  const auto fingerprint = [](const NodePoint& point) {
    return point.keyFingerprint ? std::optional(point.keyFingerprint->data) : std::nullopt;
  };
  return std::tuple(a.host, a.port, fingerprint(a)) < std::tuple(b.host, b.port, fingerprint(b));
}

}  // namespace qv::manifest

std::size_t std::hash<qv::manifest::NodePoint>::operator()(const qv::manifest::NodePoint& point) const noexcept {
  // Host, port, then whether there is a fingerprint and its bytes: equal points hash alike.
  std::size_t seed = std::hash<std::string>()(point.host);
  const auto mix = [&seed](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
  mix(point.port);
  mix(point.keyFingerprint.has_value());
  if (point.keyFingerprint)
    for (const auto byte : point.keyFingerprint->data) mix(byte);
  return seed;
}
