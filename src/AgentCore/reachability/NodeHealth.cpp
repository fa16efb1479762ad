// Matching endpoints against the live list, the catalogue and the publisher's points, and the texts.
#include "AgentCore/reachability/NodeHealth.h"

#include <algorithm>
#include <set>

#include <cctype>

namespace qv::agent {

using domain::RendezvousEndpoint;

namespace {

std::string lowered(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool isLive(const RendezvousEndpoint& endpoint, const std::vector<RendezvousEndpoint>& live) {
  return std::ranges::any_of(live, [&](const RendezvousEndpoint& each) {
    return each.host == endpoint.host && each.port == endpoint.port;
  });
}

std::string idOf(const RendezvousEndpoint& endpoint) { return endpoint.host + ":" + std::to_string(endpoint.port); }

}  // namespace

std::string nodeLabel(const RendezvousEndpoint& endpoint) {
  return endpoint.name && !endpoint.name->empty() ? *endpoint.name : endpoint.host;
}

NodeHealth NodeHealthPhrasing::of(const RendezvousEndpoint& endpoint, const std::vector<RendezvousEndpoint>& live) {
  if (isLive(endpoint, live)) return NodeHealth::live;
  return endpoint.keyFingerprint ? NodeHealth::silent : NodeHealth::silentWithoutFingerprint;
}

std::string NodeHealthPhrasing::label(NodeHealth health) {
  switch (health) {
    case NodeHealth::live:
      return "responding";
    case NodeHealth::silent:
      return "not responding";
    case NodeHealth::silentWithoutFingerprint:
      return "not responding \u2014 no fingerprint";
  }
  return {};
}

std::optional<std::string> NodeHealthPhrasing::advice(NodeHealth health) {
  switch (health) {
    case NodeHealth::live:
      return std::nullopt;
    case NodeHealth::silent:
      return "No signalling session to the node. Check that the node is running and that its signalling port is "
             "reachable from outside.";
    case NodeHealth::silentWithoutFingerprint:
      return "No key fingerprint is pinned, so the certificate is checked against the CA chain. A node with a "
             "self-signed certificate \u2014 and every node raised by the instructions has one \u2014 will not pass "
             "that check: enter the fingerprint.";
  }
  return std::nullopt;
}

std::vector<NodeTrouble> NodeTrouble::list(const std::vector<RendezvousEndpoint>& endpoints,
                                           const std::vector<RendezvousEndpoint>& live,
                                           const std::optional<manifest::ServiceManifest>& manifest,
                                           bool judgesSilence) {
  std::vector<NodeTrouble> troubles;
  for (const auto& endpoint : endpoints) {
    if (judgesSilence && !isLive(endpoint, live)) {
      troubles.push_back({endpoint, Kind::silent});
      continue;
    }
    if (!manifest) continue;
    const auto host = lowered(endpoint.host);
    const auto node = std::ranges::find_if(manifest->nodes, [&](const manifest::ManifestNode& each) {
      return lowered(each.host) == host && each.port == endpoint.port;
    });
    if (node == manifest->nodes.end()) continue;
    if (node->state == manifest::NodeState::degraded) troubles.push_back({endpoint, Kind::degraded});
    if (node->state == manifest::NodeState::retiring) troubles.push_back({endpoint, Kind::retiring});
  }
  return troubles;
}

std::optional<std::string> NodeTrouble::summary(const std::vector<RendezvousEndpoint>& endpoints,
                                                const std::vector<NodeTrouble>& troubles) {
  const auto silent = std::ranges::count(troubles, Kind::silent, &NodeTrouble::kind);
  if (endpoints.empty() || static_cast<std::size_t>(silent) != endpoints.size()) return std::nullopt;
  return "No server answers: devices reach this computer only on the local network";
}

std::string NodeTrouble::id() const { return idOf(endpoint); }

std::string NodeTrouble::text() const {
  switch (kind) {
    case Kind::silent:
      return "Server " + nodeLabel(endpoint) + " is not responding";
    case Kind::degraded:
      return "Server " + nodeLabel(endpoint) + ": problems reported by Quorvantel";
    case Kind::retiring:
      return "Server " + nodeLabel(endpoint) + " is being retired";
  }
  return {};
}

std::vector<NodeUpdate> NodeUpdate::list(const std::vector<RendezvousEndpoint>& endpoints,
                                         const std::vector<std::pair<RendezvousEndpoint, rendezvous::NodeBuild>>& builds,
                                         const std::vector<manifest::NodePoint>& publisherPoints,
                                         const std::string& wanted) {
  std::set<std::pair<std::string, std::uint16_t>> publisher;
  for (const auto& point : publisherPoints) publisher.emplace(lowered(point.host), point.port);
  std::vector<NodeUpdate> updates;
  for (const auto& endpoint : endpoints) {
    if (publisher.contains({lowered(endpoint.host), endpoint.port})) continue;
    const auto reported = std::ranges::find_if(builds, [&](const auto& entry) {
      return entry.first.host == endpoint.host && entry.first.port == endpoint.port;
    });
    if (reported == builds.end()) continue;
    if (reported->second.isOlder(wanted)) updates.push_back({endpoint, reported->second, wanted});
  }
  return updates;
}

std::string NodeUpdate::id() const { return idOf(endpoint); }

std::string NodeUpdate::status() const {
  if (reported.name) return "node " + *reported.name + " \u00B7 update to " + wanted;
  return "older node \u00B7 update to " + wanted;
}

std::string NodeUpdate::headline() const {
  return "Your server " + nodeLabel(endpoint) + " needs an update to " + wanted;
}

std::string NodeUpdate::advice() const {
  return "This agent was released with node " + wanted +
         ". Pull the new image and restart the container, or replace the binary and restart the service: the "
         "address and the key stay the same.";
}

}  // namespace qv::agent
