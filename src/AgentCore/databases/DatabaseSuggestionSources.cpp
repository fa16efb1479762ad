// Listening servers and environment files joined into the suggestions the owner has not saved yet.
#include "AgentCore/databases/DatabaseSuggestionSources.h"

#include "PreviewService/ListeningSockets.h"

namespace qv::agent::DatabaseSuggestionSources {

std::vector<databases::DatabaseSuggestion> suggestions(
    const std::vector<databases::DatabaseSuggestions::WorkspaceRoot>& roots,
    const std::vector<databases::DatabaseConnectionEntry>& existing, const preview::ListeningSocketsReading& sockets) {
  std::vector<databases::DatabaseSuggestions::ListeningServer> servers;
  if (const auto listeners = sockets.listeners())
    for (const auto& listener : *listeners) servers.push_back({listener.port.rawValue(), listener.processName});
  auto joined = databases::DatabaseSuggestions::listening(servers);
  for (auto& suggestion : databases::DatabaseSuggestions::environment(roots)) joined.push_back(std::move(suggestion));
  return databases::DatabaseSuggestions::excludingSaved(std::move(joined), existing);
}

}  // namespace qv::agent::DatabaseSuggestionSources
