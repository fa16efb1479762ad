// The capability each service domain requires of a session.
#include "AgentCore/AgentService.h"

namespace qv::agent {

domain::CapabilitySet requiredCapability(wire::ServiceDomain domain) {
  using domain::CapabilitySet;
  using wire::ServiceDomain;
  switch (domain) {
    case ServiceDomain::control:
    case ServiceDomain::workspace: return CapabilitySet();
    case ServiceDomain::terminal:
    case ServiceDomain::localPreview: return CapabilitySet::terminal;
    case ServiceDomain::files:
    case ServiceDomain::transfer:
    case ServiceDomain::search:
    case ServiceDomain::databases: return CapabilitySet::files;
    case ServiceDomain::git: return CapabilitySet::git;
    case ServiceDomain::processes: return CapabilitySet::processControl;
    case ServiceDomain::ai:
    case ServiceDomain::notifications:
    case ServiceDomain::continuousDelivery: return CapabilitySet::view;
  }
  return CapabilitySet::all;
}

}  // namespace qv::agent
