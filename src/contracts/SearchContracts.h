// Search payloads: the request, its hits and the progress items of a running search.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/CoderFwd.h"
#include "core/Enum.h"
#include "core/Record.h"
#include "core/Uuid.h"
#include "domain/ResourceSearch.h"

namespace qv::contracts {

QV_ENUM(SearchScopeDTO, names, contents, both)

struct SearchRequest {
  // None means no workspace was named.
  std::optional<qv::Uuid> workspace;
  // Below the workspace root; a missing member reads as empty.
  std::vector<std::string> subpath;
  std::string query;
  SearchScopeDTO scope = SearchScopeDTO::both;
  bool isRegularExpression = false;
  bool isCaseSensitive = false;
  std::vector<std::string> fileExtensions;
  bool respectsIgnoreFiles = false;
  // A missing member reads as false.
  bool includesDirectories = false;
  std::int64_t limit = 0;

  friend bool operator==(const SearchRequest&, const SearchRequest&) = default;
};
QV_RECORD_FIELDS(SearchRequest, qv::field("workspace", &SearchRequest::workspace),
                 qv::field("subpath", &SearchRequest::subpath, qv::Presence::defaulted),
                 qv::field("query", &SearchRequest::query), qv::field("scope", &SearchRequest::scope),
                 qv::field("isRegularExpression", &SearchRequest::isRegularExpression),
                 qv::field("isCaseSensitive", &SearchRequest::isCaseSensitive),
                 qv::field("fileExtensions", &SearchRequest::fileExtensions),
                 qv::field("respectsIgnoreFiles", &SearchRequest::respectsIgnoreFiles),
                 qv::field("includesDirectories", &SearchRequest::includesDirectories,
                           qv::Presence::defaulted),
                 qv::field("limit", &SearchRequest::limit))
QV_CHECK_RECORD(SearchRequest, workspace, subpath, query, scope, isRegularExpression, isCaseSensitive,
                fileExtensions, respectsIgnoreFiles, includesDirectories, limit)

// One hit, identified by its id.
struct SearchMatchDTO {
  qv::Uuid id;
  std::optional<qv::Uuid> workspace;
  std::vector<std::string> pathComponents;
  // 0 for a name hit.
  std::int64_t line = 0;
  std::int64_t columnStart = 0;
  // Just past the matched text.
  std::int64_t columnEnd = 0;
  std::string lineText;
  std::vector<std::string> contextBefore;
  std::vector<std::string> contextAfter;
  // A missing member reads as false.
  bool isDirectory = false;

  // The components joined with "/"; empty without components.
  std::string path() const;
  // The last component; empty without components.
  std::string name() const;
  bool isNameMatch() const { return line == 0; }

  friend bool operator==(const SearchMatchDTO&, const SearchMatchDTO&) = default;
};
QV_RECORD_FIELDS(SearchMatchDTO, qv::field("id", &SearchMatchDTO::id),
                 qv::field("workspace", &SearchMatchDTO::workspace),
                 qv::field("pathComponents", &SearchMatchDTO::pathComponents),
                 qv::field("line", &SearchMatchDTO::line),
                 qv::field("columnStart", &SearchMatchDTO::columnStart),
                 qv::field("columnEnd", &SearchMatchDTO::columnEnd),
                 qv::field("lineText", &SearchMatchDTO::lineText),
                 qv::field("contextBefore", &SearchMatchDTO::contextBefore),
                 qv::field("contextAfter", &SearchMatchDTO::contextAfter),
                 qv::field("isDirectory", &SearchMatchDTO::isDirectory, qv::Presence::defaulted))
QV_CHECK_RECORD(SearchMatchDTO, id, workspace, pathComponents, line, columnStart, columnEnd, lineText,
                contextBefore, contextAfter, isDirectory)

// One item of a search's answer stream. Decoding does not check that the payload fits the kind.
struct SearchProgressDTO {
  QV_NESTED_ENUM(Kind, match, scanned, limitReached, finished)

  Kind kind = Kind::finished;
  std::optional<SearchMatchDTO> match;
  std::optional<std::int64_t> count;

  friend bool operator==(const SearchProgressDTO&, const SearchProgressDTO&) = default;
};
QV_RECORD(SearchProgressDTO, kind, match, count)

// Conversions with the domain.
SearchScopeDTO toDTO(domain::SearchScope scope);
domain::SearchScope toDomain(SearchScopeDTO scope);
// Never fails; file extensions are lower-cased into a set, leading dots kept, the limit unbounded here.
domain::SearchQuery toDomain(const SearchRequest& request);
SearchMatchDTO toDTO(const domain::SearchMatch& match);
SearchProgressDTO toDTO(const domain::SearchProgress& progress);

}  // namespace qv::contracts

QV_CODED_ELSEWHERE(qv::contracts, SearchRequest, SearchMatchDTO, SearchProgressDTO)
