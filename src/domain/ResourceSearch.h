// Search values: the query the search engine takes, its hits and the progress of a running search.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "core/Enum.h"
#include "domain/Identifiers.h"
#include "domain/SearchError.h"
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

  // A copy whose limit is `count`, raised to 0 when negative.
  SearchQuery limited(std::int64_t count) const {
    SearchQuery copy = *this;
    copy.limit = count < 0 ? 0 : count;
    return copy;
  }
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

  bool isNameMatch() const { return line == 0; }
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

// How a pattern is matched against one line or name, shared by every producer of matches: a literal is
// found character for character (lower-cased on both sides when case does not matter) and reports
// grapheme-cluster columns; a regular expression is compiled once and reports UTF-16 columns. Only the
// first match of a line counts, and an empty literal matches nothing.
class SearchPatternMatcher {
 public:
  // Fails with invalidPattern when a regular expression does not compile.
  static std::expected<SearchPatternMatcher, SearchError> make(const SearchPattern& pattern, bool isCaseSensitive);

  // Where the first match lies in `line`, or none. Not for concurrent use of one matcher.
  std::optional<ColumnRange> firstMatch(std::string_view line);

  SearchPatternMatcher(SearchPatternMatcher&&) noexcept;
  SearchPatternMatcher& operator=(SearchPatternMatcher&&) noexcept;
  ~SearchPatternMatcher();

 private:
  struct State;
  explicit SearchPatternMatcher(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace qv::domain
