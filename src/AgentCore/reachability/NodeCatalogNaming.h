// The short texts that describe the state of each node of the publisher's catalogue.
#pragma once

#include <string_view>

#include "ServiceManifest/ManifestNode.h"

namespace qv::agent {

struct NodeCatalogNaming {
  // The English source text, which is also its key in the language tables.
  static std::string_view text(manifest::NodeState state);
  // Shown in orange rather than in the secondary colour.
  static bool needsAttention(manifest::NodeState state);
};

}  // namespace qv::agent
