// The publisher's rendezvous nodes as the manifest lists them, checked while they are read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/Bytes.h"
#include "core/CoderFwd.h"
#include "core/Enum.h"
#include "domain/RendezvousEndpoint.h"

namespace qv::manifest {

QV_ENUM(NodeState, available, degraded, retiring, retired)

struct ManifestNode {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> region;
  std::string host;
  std::uint16_t port = 0;
  EnumSet<domain::RendezvousRole> roles;
  // SHA-256 of the node's key, 32 bytes.
  std::optional<Bytes> keyFingerprint;
  NodeState state = NodeState::available;
  std::vector<domain::RendezvousEntryPoint> alternates;

  // The node as the agent uses it; id and state stay here.
  domain::RendezvousEndpoint endpoint() const;

  friend bool operator==(const ManifestNode&, const ManifestNode&) = default;
};

// Unknown role names are skipped, but a node needs one known role; a node without a pinned key keeps
// only the alternates on its own host or at an address literal.
DecodeResult decodeValue(const Json& json, ManifestNode& out, const CodingContext& context, DecodePath& path);

}  // namespace qv::manifest
