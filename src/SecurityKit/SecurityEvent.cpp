// The digest of rendezvous nodes kept by an audit event.
#include "SecurityKit/SecurityEvent.h"

#include <algorithm>

namespace qv::security {

RendezvousEndpointsDigest RendezvousEndpointsDigest::of(const domain::RendezvousEndpoints& endpoints) {
  RendezvousEndpointsDigest digest;
  for (const auto& endpoint : endpoints.entries) {
    Entry entry{endpoint.host, endpoint.port, {}, endpoint.keyFingerprint.has_value()};
    for (const auto role : {domain::RendezvousRole::signaling, domain::RendezvousRole::relay, domain::RendezvousRole::push})
      if (endpoint.roles.contains(role)) entry.roles.emplace_back(qv::rawValue(role));
    std::sort(entry.roles.begin(), entry.roles.end());
    digest.entries.push_back(std::move(entry));
  }
  return digest;
}

}  // namespace qv::security
