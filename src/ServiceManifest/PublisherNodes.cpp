// Publisher keys, the node merge and the lifetime of a manifest's word.
#include "ServiceManifest/PublisherNodes.h"

#include <algorithm>

#include "core/Text.h"

namespace qv::manifest {

std::optional<ManifestPublisherKeys> ManifestPublisherKeys::fromBase64(
    const std::map<std::string, std::string>& encoded) {
  ManifestPublisherKeys result;
  for (const auto& [keyID, text] : encoded) {
    auto key = base64Decode(text);
    if (!key || key->size() != keyLength) return std::nullopt;
    result.keys.emplace(keyID, std::move(*key));
  }
  return result;
}

std::optional<Bytes> ManifestPublisherKeys::key(std::string_view keyID) const {
  const auto found = keys.find(std::string(keyID));
  if (found == keys.end()) return std::nullopt;
  return found->second;
}

std::set<std::string> ManifestPublisherKeys::keyIDs() const {
  std::set<std::string> ids;
  for (const auto& entry : keys) ids.insert(entry.first);
  return ids;
}

namespace PublisherNodes {
namespace {

int precedence(const ManifestNode* active) {
  if (!active) return 0;
  if (active->state == NodeState::degraded) return 1;
  if (active->state == NodeState::retiring) return 2;
  return 0;
}

}  // namespace

std::string normalizedHost(std::string_view host) {
  return text::lower(host);
}

Address Address::of(const domain::RendezvousEndpoint& endpoint) {
  return {normalizedHost(endpoint.host), endpoint.port};
}

Address Address::of(const ManifestNode& node) {
  return {normalizedHost(node.host), node.port};
}

std::vector<domain::RendezvousEndpoint> merge(const std::vector<domain::RendezvousEndpoint>& defaults,
                                              const ServiceManifest& manifest,
                                              const std::set<Address>& withdrawn,
                                              const std::map<Address, ManifestNode>& carried) {
  std::vector<const ManifestNode*> active;
  for (const auto& node : manifest.nodes)
    if (node.state != NodeState::retired) active.push_back(&node);
  if (active.empty()) return defaults;

  std::map<Address, const ManifestNode*> byAddress;
  for (const auto* node : active) byAddress.emplace(Address::of(*node), node);
  std::set<Address> known = withdrawn;
  for (const auto& node : manifest.nodes) known.insert(Address::of(node));
  for (const auto& entry : carried) known.insert(entry.first);

  std::set<Address> taken;
  std::vector<domain::RendezvousEndpoint> result;
  const auto append = [&](domain::RendezvousEndpoint endpoint, Address address) {
    if (taken.insert(std::move(address)).second) result.push_back(std::move(endpoint));
  };
  for (const auto& builtIn : defaults) {
    const auto address = Address::of(builtIn);
    if (const auto found = carried.find(address); found != carried.end())
      append(found->second.endpoint(), Address::of(found->second));
    else if (const auto node = byAddress.find(address); node != byAddress.end())
      append(node->second->endpoint(), Address::of(*node->second));
    else if (!known.contains(address))
      append(builtIn, address);
  }
  for (const auto* node : active) append(node->endpoint(), Address::of(*node));

  std::stable_sort(result.begin(), result.end(), [&](const auto& a, const auto& b) {
    const auto classOf = [&](const domain::RendezvousEndpoint& endpoint) {
      const auto found = byAddress.find(Address::of(endpoint));
      return precedence(found == byAddress.end() ? nullptr : found->second);
    };
    return classOf(a) < classOf(b);
  });
  std::erase_if(result, [](const auto& endpoint) { return !endpoint.isValid(); });
  return result;
}

}  // namespace PublisherNodes

namespace RestrictionLifetime {

bool isInForce(Timestamp receivedAt, Timestamp now) {
  const auto elapsed = age(receivedAt, now);
  return elapsed >= Duration::zero() && elapsed <= maximumAge;
}

Duration age(Timestamp receivedAt, Timestamp now) {
  return now - receivedAt;
}

bool hasNotPassed(Timestamp time, Timestamp now) {
  return now <= time;
}

}  // namespace RestrictionLifetime

}  // namespace qv::manifest
