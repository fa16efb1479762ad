// Search payloads: decoding defaults, derived values and conversions with the domain.
#include <gtest/gtest.h>

#include "ContractTestSupport.h"
#include "contracts/SearchContracts.h"

namespace qv::contracts {
namespace {

using testing::fromJson;
using testing::jsonText;

std::string minimalRequest() { return testing::lenientGolden("search", "SearchRequest.minimal"); }

TEST(SearchRequest, MissingOptionalsReadAsDefaults) {
  const auto request = fromJson<SearchRequest>(minimalRequest());
  ASSERT_TRUE(request);
  EXPECT_EQ(request->workspace, std::nullopt);
  EXPECT_TRUE(request->subpath.empty());
  EXPECT_FALSE(request->includesDirectories);
  EXPECT_EQ(
      jsonText(*request),
      testing::golden("search", "SearchRequest.minimal"));

  const auto withNulls = fromJson<SearchRequest>(
      testing::lenientGolden("search", "SearchRequest.nulls"));
  EXPECT_EQ(withNulls, request);

}

TEST(SearchRequest, ToTheDomainQuery) {
  auto request = *fromJson<SearchRequest>(minimalRequest());
  const auto literal = toDomain(request);
  EXPECT_EQ(literal.fileExtensions, (std::set<std::string>{"txt", ".txt"}));
  EXPECT_EQ(literal.pattern, domain::SearchPattern{domain::SearchPatternCase::literal{"todo"}});
  EXPECT_EQ(literal.scope, domain::SearchScope::contents);
  EXPECT_EQ(literal.workspace, std::nullopt);
  EXPECT_EQ(literal.limit, 50);

  request.isRegularExpression = true;
  request.workspace = testing::uuid("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  request.subpath = {"src"};
  const auto expression = toDomain(request);
  EXPECT_EQ(expression.pattern, domain::SearchPattern{domain::SearchPatternCase::regularExpression{"todo"}});
  EXPECT_EQ(expression.workspace, domain::WorkspaceID{*request.workspace});
  EXPECT_EQ(expression.subpath, request.subpath);
}

TEST(SearchMatchDTO, DerivedValuesAndDefaults) {
  const auto nameHit = fromJson<SearchMatchDTO>(
      testing::lenientGolden("search", "SearchMatchDTO.nameHit"));
  ASSERT_TRUE(nameHit);
  EXPECT_FALSE(nameHit->isDirectory);
  EXPECT_EQ(nameHit->path(), "");
  EXPECT_EQ(nameHit->name(), "");
  EXPECT_TRUE(nameHit->isNameMatch());

  auto contentHit = *nameHit;
  contentHit.line = 1;
  contentHit.pathComponents = {"src", "main.c"};
  EXPECT_FALSE(contentHit.isNameMatch());
  EXPECT_EQ(contentHit.path(), "src/main.c");
  EXPECT_EQ(contentHit.name(), "main.c");
}

TEST(SearchProgressDTO, FromTheDomainAndLooseDecoding) {
  const domain::SearchMatch hit{
      domain::MatchID{testing::uuid("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")},
      domain::WorkspacePath{domain::WorkspaceID{testing::uuid("00112233-4455-6677-8899-AABBCCDDEEFF")},
                            {"a.txt"}},
      3,
      domain::ColumnRange{4, 8},
      "let todo = 1",
      {"before"},
      {},
      false};
  EXPECT_EQ(
      jsonText(toDTO(domain::SearchProgress{domain::SearchProgressCase::match{hit}})),
      testing::golden("search", "SearchProgressDTO.match"));
  EXPECT_EQ(jsonText(toDTO(domain::SearchProgress{domain::SearchProgressCase::finished{0}})),
            testing::golden("search", "SearchProgressDTO.finished"));
  EXPECT_EQ(toDTO(domain::SearchProgress{domain::SearchProgressCase::scanned{12}}),
            (SearchProgressDTO{SearchProgressDTO::Kind::scanned, std::nullopt, 12}));
  EXPECT_EQ(toDTO(domain::SearchProgress{domain::SearchProgressCase::limitReached{100}}),
            (SearchProgressDTO{SearchProgressDTO::Kind::limitReached, std::nullopt, 100}));

  EXPECT_EQ(fromJson<SearchProgressDTO>(testing::golden("search", "SearchProgressDTO.finishedWithoutCount")),
            (SearchProgressDTO{SearchProgressDTO::Kind::finished, std::nullopt, std::nullopt}));
  EXPECT_EQ(fromJson<SearchProgressDTO>(testing::golden("search", "SearchProgressDTO.matchWithCount")),
            (SearchProgressDTO{SearchProgressDTO::Kind::match, std::nullopt, 2}));
}

TEST(SearchScopeDTO, MapsByRawValue) {
  for (const auto scope : qv::allCases<domain::SearchScope>())
    EXPECT_EQ(qv::rawValue(toDTO(scope)), qv::rawValue(scope));
}

}  // namespace
}  // namespace qv::contracts
