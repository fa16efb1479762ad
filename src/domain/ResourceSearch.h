// Search values: the query the search engine takes, its hits and the progress of a running search.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "core/Enum.h"
#include "domain/Identifiers.h"
#include "domain/WorkspacePath.h"

namespace qv::domain {

QV_ENUM(SearchScope, names, contents, both)

namespace SearchPatternCase {
struct literal {
  std::string text;
  friend bool operator==(const literal&, const literal&) = default;
};
struct regularExpression {
  std::string pattern;
  friend bool operator==(const regularExpression&, const regularExpression&) = default;
};
}  // namespace SearchPatternCase

using SearchPattern = std::variant<SearchPatternCase::literal, SearchPatternCase::regularExpression>;

struct SearchQuery {
  std::optional<WorkspaceID> workspace;
  std::vector<std::string> subpath;
  SearchScope scope = SearchScope::both;
  SearchPattern pattern;
  bool isCaseSensitive = false;
  std::set<std::string> fileExtensions;
  bool respectsIgnoreFiles = true;
  bool includesDirectories = false;
  std::int64_t limit = 0;

  friend bool operator==(const SearchQuery&, const SearchQuery&) = default;
};

// A half-open range of columns within a line.
struct ColumnRange {
  std::int64_t lowerBound = 0;
  std::int64_t upperBound = 0;

  friend bool operator==(const ColumnRange&, const ColumnRange&) = default;
};

// One hit; a name hit has line 0, the name as its line text and no context.
struct SearchMatch {
  MatchID id;
  WorkspacePath path;
  std::int64_t line = 0;
  ColumnRange columns;
  std::string lineText;
  std::vector<std::string> contextBefore;
  std::vector<std::string> contextAfter;
  bool isDirectory = false;

  friend bool operator==(const SearchMatch&, const SearchMatch&) = default;
};

namespace SearchProgressCase {
struct match {
  SearchMatch hit;
  friend bool operator==(const match&, const match&) = default;
};
struct scanned {
  std::int64_t files = 0;
  friend bool operator==(const scanned&, const scanned&) = default;
};
struct limitReached {
  std::int64_t shown = 0;
  friend bool operator==(const limitReached&, const limitReached&) = default;
};
struct finished {
  std::int64_t total = 0;
  friend bool operator==(const finished&, const finished&) = default;
};
}  // namespace SearchProgressCase

using SearchProgress = std::variant<SearchProgressCase::match, SearchProgressCase::scanned,
                                    SearchProgressCase::limitReached, SearchProgressCase::finished>;

}  // namespace qv::domain
