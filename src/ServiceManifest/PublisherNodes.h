// The publisher's manifest-signing keys, the merge of the contour's built-in nodes with the manifest's,
// and how long a manifest's word stays in force.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ServiceManifest/ManifestNode.h"
#include "ServiceManifest/ServiceManifest.h"
#include "core/Bytes.h"
#include "core/Time.h"
#include "domain/RendezvousEndpoint.h"

namespace qv::manifest {

// Raw 32-byte Ed25519 public keys by key id; each contour has its own.
struct ManifestPublisherKeys {
  std::map<std::string, Bytes> keys;

  static constexpr std::size_t keyLength = 32;

  // Standard base64 texts; none when any of them is not exactly a 32-byte key.
  static std::optional<ManifestPublisherKeys> fromBase64(const std::map<std::string, std::string>& encoded);
  std::optional<Bytes> key(std::string_view keyID) const;
  std::set<std::string> keyIDs() const;

  friend bool operator==(const ManifestPublisherKeys&, const ManifestPublisherKeys&) = default;
};

namespace PublisherNodes {

// The lower-cased host.
std::string normalizedHost(std::string_view host);

// Two nodes lie at the same address when their lower-cased hosts and their ports are equal.
struct Address {
  std::string host;
  std::uint16_t port = 0;

  static Address of(const domain::RendezvousEndpoint& endpoint);
  static Address of(const ManifestNode& node);

  friend bool operator==(const Address&, const Address&) = default;
  friend auto operator<=>(const Address&, const Address&) = default;
};

// The endpoints to use, in order of preference. The manifest's active (not retired) nodes take the
// place of built-in endpoints at their address, `carried` nodes before them; a built-in endpoint at an
// address the publisher lists without an active node, or that `withdrawn` names, goes; new nodes
// follow; then available before degraded before retiring, and invalid endpoints dropped. A manifest
// without an active node leaves the defaults as they are.
std::vector<domain::RendezvousEndpoint> merge(const std::vector<domain::RendezvousEndpoint>& defaults,
                                              const ServiceManifest& manifest,
                                              const std::set<Address>& withdrawn,
                                              const std::map<Address, ManifestNode>& carried);

// The owner's working list brought in step with the catalogue: the same merge, with the working list in
// place of the defaults, the addresses known to be the publisher's as withdrawn and the nodes that moved
// away from an address carried there. Entries at addresses the publisher never used stay as they are.
inline std::vector<domain::RendezvousEndpoint> reconcile(const std::vector<domain::RendezvousEndpoint>& working,
                                                         const ServiceManifest& manifest,
                                                         const std::set<Address>& known,
                                                         const std::map<Address, ManifestNode>& moved) {
  return merge(working, manifest, known, moved);
}

}  // namespace PublisherNodes

// What a manifest says of zones and advisories counts for seven days after it was received.
namespace RestrictionLifetime {

inline constexpr std::chrono::seconds maximumAge{604'800};

// Received at most maximumAge ago, and not in the future.
bool isInForce(Timestamp receivedAt, Timestamp now);
// Negative when receivedAt lies in the future.
Duration age(Timestamp receivedAt, Timestamp now);
// `now` is at or before `time`.
bool hasNotPassed(Timestamp time, Timestamp now);

}  // namespace RestrictionLifetime

}  // namespace qv::manifest
