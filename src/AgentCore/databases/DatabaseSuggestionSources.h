// The server connections offered to the owner for saving: servers listening on their engine's default
// port on this computer first, then URLs in the shared folders' environment files, less those already
// saved.
#pragma once

#include <vector>

#include "DatabaseService/servers/DatabaseSuggestions.h"

namespace qv::preview {
class ListeningSocketsReading;
}

namespace qv::agent::DatabaseSuggestionSources {

// Blocking (lists sockets, reads files); never fails: a socket listing that fails gives no listening
// suggestions.
std::vector<databases::DatabaseSuggestion> suggestions(
    const std::vector<databases::DatabaseSuggestions::WorkspaceRoot>& roots,
    const std::vector<databases::DatabaseConnectionEntry>& existing, const preview::ListeningSocketsReading& sockets);

}  // namespace qv::agent::DatabaseSuggestionSources
