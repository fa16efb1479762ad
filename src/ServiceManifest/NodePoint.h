// A rendezvous point as push forwarding and the node directory compare them: host (letter case kept),
// port and pinned fingerprint, without roles, names or alternates.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/Bytes.h"
#include "core/Record.h"
#include "domain/RendezvousEndpoint.h"

namespace qv::manifest {

struct ManifestNode;

struct NodePoint {
  std::string host;
  std::uint16_t port = 0;
  // Not checked here.
  std::optional<Bytes> keyFingerprint;

  static NodePoint of(const ManifestNode& node);
  static NodePoint of(const domain::RendezvousEndpoint& endpoint);

  friend bool operator==(const NodePoint&, const NodePoint&) = default;
  // By host, port, then fingerprint (none first), for ordered sets.
  friend bool operator<(const NodePoint& a, const NodePoint& b);
};

QV_RECORD(NodePoint, host, port, keyFingerprint)

}  // namespace qv::manifest

template <>
struct std::hash<qv::manifest::NodePoint> {
  std::size_t operator()(const qv::manifest::NodePoint& point) const noexcept;
};
