// A rendezvous point as push forwarding and the node directory compare them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/Bytes.h"

namespace qv::manifest {

struct NodePoint {
  std::string host;
  std::uint16_t port = 0;
  std::optional<Bytes> keyFingerprint;

  friend bool operator==(const NodePoint&, const NodePoint&) = default;
  // By host, port, then fingerprint (none first), for ordered sets.
  friend bool operator<(const NodePoint& a, const NodePoint& b);
};

}  // namespace qv::manifest
