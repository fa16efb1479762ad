// What the reachability tests share: a signalling node's endpoint on a host.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "domain/RendezvousEndpoint.h"

namespace qv::agent::testing {

// A signalling node's endpoint on `host`, by default at the usual port.
inline domain::RendezvousEndpoint endpoint(std::string host, std::uint16_t port = 7443) {
  domain::RendezvousEndpoint made;
  made.host = std::move(host);
  made.port = port;
  made.roles.insert(domain::RendezvousRole::signaling);
  return made;
}

}  // namespace qv::agent::testing
