// Search payload queries and their conversions with the domain's search values.
#include "contracts/SearchContracts.h"

#include "core/Coder.h"
#include "core/Text.h"
#include "core/Variant.h"
#include "domain/WorkspacePath.h"

namespace qv::contracts {

std::string SearchMatchDTO::path() const {
  return domain::joinedComponents(pathComponents);
}

std::string SearchMatchDTO::name() const {
  return pathComponents.empty() ? std::string() : pathComponents.back();
}

// The scopes share their cases and order with the domain's, so a case maps by its position.
SearchScopeDTO toDTO(domain::SearchScope scope) {
  return static_cast<SearchScopeDTO>(scope);
}
domain::SearchScope toDomain(SearchScopeDTO scope) {
  return static_cast<domain::SearchScope>(scope);
}
static_assert(qv::caseCount<SearchScopeDTO>() == qv::caseCount<domain::SearchScope>());

domain::SearchQuery toDomain(const SearchRequest& request) {
  domain::SearchQuery query;
  if (request.workspace) query.workspace = domain::WorkspaceID{*request.workspace};
  query.subpath = request.subpath;
  query.scope = toDomain(request.scope);
  if (request.isRegularExpression)
    query.pattern = domain::SearchPatternCase::regularExpression{request.query};
  else
    query.pattern = domain::SearchPatternCase::literal{request.query};
  query.isCaseSensitive = request.isCaseSensitive;
  for (const auto& extension : request.fileExtensions)
    query.fileExtensions.insert(qv::text::lower(extension));
  query.respectsIgnoreFiles = request.respectsIgnoreFiles;
  query.includesDirectories = request.includesDirectories;
  query.limit = request.limit;
  return query;
}

SearchMatchDTO toDTO(const domain::SearchMatch& match) {
  return SearchMatchDTO{match.id.rawValue, match.path.workspace.rawValue, match.path.components,
                        match.line,        match.columns.lowerBound,      match.columns.upperBound,
                        match.lineText,    match.contextBefore,           match.contextAfter,
                        match.isDirectory};
}

SearchProgressDTO toDTO(const domain::SearchProgress& progress) {
  using Kind = SearchProgressDTO::Kind;
  return std::visit(qv::overloaded{
                        [](const domain::SearchProgressCase::match& value) {
                          return SearchProgressDTO{Kind::match, toDTO(value.hit), std::nullopt};
                        },
                        [](const domain::SearchProgressCase::scanned& value) {
                          return SearchProgressDTO{Kind::scanned, std::nullopt, value.files};
                        },
                        [](const domain::SearchProgressCase::limitReached& value) {
                          return SearchProgressDTO{Kind::limitReached, std::nullopt, value.shown};
                        },
                        [](const domain::SearchProgressCase::finished& value) {
                          return SearchProgressDTO{Kind::finished, std::nullopt, value.total};
                        },
                    },
                    progress);
}

}  // namespace qv::contracts

QV_CODED_HERE(qv::contracts, SearchRequest, SearchMatchDTO, SearchProgressDTO)
