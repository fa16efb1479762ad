// One text per catalogue state; every state but "in service" asks for attention.
#include "AgentCore/reachability/NodeCatalogNaming.h"

namespace qv::agent {

std::string_view NodeCatalogNaming::text(manifest::NodeState state) {
  switch (state) {
    case manifest::NodeState::available:
      return "in service";
    case manifest::NodeState::degraded:
      return "working with problems";
    case manifest::NodeState::retiring:
      return "being retired \u2014 better to move off it";
    case manifest::NodeState::retired:
      return "out of service";
  }
  return "out of service";
}

bool NodeCatalogNaming::needsAttention(manifest::NodeState state) { return state != manifest::NodeState::available; }

}  // namespace qv::agent
