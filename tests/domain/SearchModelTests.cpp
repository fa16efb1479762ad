// The search model: query limits, scopes, name matches and how patterns report columns.
#include <gtest/gtest.h>

#include "core/Coder.h"
#include "domain/ResourceSearch.h"

namespace qv::domain {
namespace {

SearchQuery sampleQuery(std::int64_t limit) {
  return SearchQuery{std::nullopt, {"src"}, SearchScope::contents, SearchPatternCase::literal{"main"}, false,
                     {"cpp"}, true, false, limit};
}

TEST(SearchQuery, LimitedRaisesNegativeCountsToZeroAndKeepsTheRest) {
  EXPECT_EQ(sampleQuery(-5).limit, -5);
  for (auto [count, expected] : {std::pair<std::int64_t, std::int64_t>{-5, 0}, {0, 0}, {250, 250}}) {
    const auto limited = sampleQuery(10).limited(count);
    EXPECT_EQ(limited.limit, expected);
    EXPECT_EQ(limited.limited(10), sampleQuery(10));
  }
}

TEST(SearchScope, RawValuesAreExact) {
  EXPECT_EQ(qv::fromRaw<SearchScope>("names"), SearchScope::names);
  EXPECT_FALSE(qv::fromRaw<SearchScope>("Names"));
  EXPECT_FALSE(qv::fromRaw<SearchScope>(""));
  EXPECT_EQ(qv::encodeText(SearchScope::both).value(), R"("both")");
  EXPECT_EQ(qv::decodeText<SearchScope>(R"("contents")").value(), SearchScope::contents);
}

TEST(SearchMatch, NameMatchesHaveLineZeroAndIdsTakePartInEquality) {
  const WorkspacePath path{WorkspaceID{qv::Uuid::random()}, {"README.md"}};
  const SearchMatch content{MatchID{qv::Uuid::random()}, path, 1, {0, 4}, "text", {}, {"next"}, false};
  const SearchMatch name{MatchID{qv::Uuid::random()}, path, 0, {0, 6}, "README.md", {}, {}, false};
  EXPECT_FALSE(content.isNameMatch());
  EXPECT_TRUE(name.isNameMatch());
  auto copy = content;
  EXPECT_EQ(copy, content);
  copy.id = MatchID{qv::Uuid::random()};
  EXPECT_NE(copy, content);
}

std::optional<ColumnRange> firstMatch(const SearchPattern& pattern, bool caseSensitive, std::string_view line) {
  auto matcher = SearchPatternMatcher::make(pattern, caseSensitive);
  EXPECT_TRUE(matcher);
  return matcher->firstMatch(line);
}

TEST(SearchPatternMatcher, LiteralColumnsCountCharactersAndExpressionColumnsCountUtf16Units) {
  using SearchPatternCase::literal;
  using SearchPatternCase::regularExpression;
  const struct {
    const char* line;
    std::optional<ColumnRange> literalColumns;
    std::optional<ColumnRange> expressionColumns;
  } cases[] = {
      {"let total = 1", ColumnRange{4, 9}, ColumnRange{4, 9}},
      {"caf\u00e9 total", ColumnRange{5, 10}, ColumnRange{5, 10}},      // precomposed: one unit each
      {"\U0001F600 total", ColumnRange{2, 7}, ColumnRange{3, 8}},        // an emoji is two UTF-16 units
      {"cafe\u0301 total", ColumnRange{5, 10}, ColumnRange{6, 11}},     // e + combining accent: one character
      {"nothing here", std::nullopt, std::nullopt},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(firstMatch(literal{"total"}, true, row.line), row.literalColumns) << row.line;
    EXPECT_EQ(firstMatch(regularExpression{"t.tal"}, true, row.line), row.expressionColumns) << row.line;
  }
}

TEST(SearchPatternMatcher, CaseAndFirstHitRules) {
  using SearchPatternCase::literal;
  using SearchPatternCase::regularExpression;
  EXPECT_EQ(firstMatch(literal{"TODO"}, false, "a todo; todo"), (ColumnRange{2, 6}));
  EXPECT_FALSE(firstMatch(literal{"TODO"}, true, "a todo"));
  EXPECT_EQ(firstMatch(regularExpression{"TODO"}, false, "x todo"), (ColumnRange{2, 6}));
  EXPECT_FALSE(firstMatch(literal{""}, true, "anything"));
  // A literal "e" does not match half of an "e" written with a combining accent, but matches a plain one.
  EXPECT_EQ(firstMatch(literal{"e"}, true, "cafe\u0301 e"), (ColumnRange{5, 6}));
  // Canonically equivalent spellings match each other.
  EXPECT_EQ(firstMatch(literal{"caf\u00e9"}, true, "a cafe\u0301"), (ColumnRange{2, 6}));
}

TEST(SearchPatternMatcher, ExpressionThatDoesNotCompileIsInvalidPatternWithinItsLength) {
  for (const char* source : {"(unclosed", "a[b", "*", "x{2,1}"}) {
    auto matcher = SearchPatternMatcher::make(SearchPatternCase::regularExpression{source}, true);
    ASSERT_FALSE(matcher) << source;
    const auto* error = qv::as<SearchErrorCase::invalidPattern>(matcher.error());
    ASSERT_TRUE(error);
    EXPECT_GE(error->position, 0);
    EXPECT_LE(error->position, static_cast<std::int64_t>(std::string_view(source).size()));
  }
}

}  // namespace
}  // namespace qv::domain
