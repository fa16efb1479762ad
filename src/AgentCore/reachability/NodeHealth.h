// How the rendezvous nodes of the working list are doing, as values and the owner's texts: whether each
// answers, which are in trouble, and which of the owner's own nodes need an update. Computed from the
// inputs alone. Texts are the English source strings, which are also their keys in the language tables.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "RendezvousClient/NodeSpeedCheck.h"
#include "ServiceManifest/NodePoint.h"
#include "ServiceManifest/ServiceManifest.h"
#include "core/Enum.h"
#include "domain/RendezvousEndpoint.h"

namespace qv::agent {

QV_ENUM(NodeHealth, live, silent, silentWithoutFingerprint)

struct NodeHealthPhrasing {
  // Live when the live list holds the same host (letter case counts) and port.
  static NodeHealth of(const domain::RendezvousEndpoint& endpoint, const std::vector<domain::RendezvousEndpoint>& live);
  static std::string label(NodeHealth health);
  static std::optional<std::string> advice(NodeHealth health);
};

// The endpoint's name when it has one, otherwise its host.
std::string nodeLabel(const domain::RendezvousEndpoint& endpoint);

struct NodeTrouble {
  QV_NESTED_ENUM(Kind, silent, degraded, retiring)

  domain::RendezvousEndpoint endpoint;
  Kind kind = Kind::silent;

  // At most one per endpoint, in list order: silence first (when judged), then the catalogue's state of
  // the first node at the endpoint's address.
  static std::vector<NodeTrouble> list(const std::vector<domain::RendezvousEndpoint>& endpoints,
                                       const std::vector<domain::RendezvousEndpoint>& live,
                                       const std::optional<manifest::ServiceManifest>& manifest, bool judgesSilence);
  // Only when every endpoint of a non-empty list is silent.
  static std::optional<std::string> summary(const std::vector<domain::RendezvousEndpoint>& endpoints,
                                            const std::vector<NodeTrouble>& troubles);

  std::string id() const;
  std::string text() const;

  friend bool operator==(const NodeTrouble&, const NodeTrouble&) = default;
};

struct NodeUpdate {
  domain::RendezvousEndpoint endpoint;
  rendezvous::NodeBuild reported;
  std::string wanted;

  // The owner's own nodes (not at a publisher address) whose first reported build is older than `wanted`.
  static std::vector<NodeUpdate> list(
      const std::vector<domain::RendezvousEndpoint>& endpoints,
      const std::vector<std::pair<domain::RendezvousEndpoint, rendezvous::NodeBuild>>& builds,
      const std::vector<manifest::NodePoint>& publisherPoints, const std::string& wanted);

  std::string id() const;
  std::string status() const;
  std::string headline() const;
  std::string advice() const;

  friend bool operator==(const NodeUpdate&, const NodeUpdate&) = default;
};

}  // namespace qv::agent
