// Search payloads: decoding defaults, derived values and conversions with the domain.
#include <gtest/gtest.h>

#include "ContractTestSupport.h"
#include "contracts/SearchContracts.h"

namespace qv::contracts {
namespace {

using testing::fromJson;
using testing::jsonText;

constexpr const char* minimalRequest =
    R"({"query":"todo","scope":"contents","isRegularExpression":false,"isCaseSensitive":true,)"
    R"("fileExtensions":["TXT","txt",".Txt"],"respectsIgnoreFiles":true,"limit":50})";

TEST(SearchRequest, MissingOptionalsReadAsDefaults) {
  const auto request = fromJson<SearchRequest>(minimalRequest);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->workspace, std::nullopt);
  EXPECT_TRUE(request->subpath.empty());
  EXPECT_FALSE(request->includesDirectories);
  EXPECT_EQ(
      jsonText(*request),
      R"({"subpath":[],"query":"todo","scope":"contents","isRegularExpression":false,"isCaseSensitive":true,)"
      R"("fileExtensions":["TXT","txt",".Txt"],"respectsIgnoreFiles":true,"includesDirectories":false,"limit":50})");

  const auto withNulls = fromJson<SearchRequest>(
      R"({"workspace":null,"subpath":null,"includesDirectories":null,"query":"todo","scope":"contents",)"
      R"("isRegularExpression":false,"isCaseSensitive":true,"fileExtensions":["TXT","txt",".Txt"],)"
      R"("respectsIgnoreFiles":true,"limit":50})");
  EXPECT_EQ(withNulls, request);

  EXPECT_FALSE(fromJson<SearchRequest>(
      R"({"query":"a","scope":"Names","isRegularExpression":false,"isCaseSensitive":true,"fileExtensions":[],)"
      R"("respectsIgnoreFiles":true,"limit":1})"));
  EXPECT_FALSE(fromJson<SearchRequest>(
      R"({"query":"a","scope":"names","isRegularExpression":false,"isCaseSensitive":true,"fileExtensions":[],)"
      R"("respectsIgnoreFiles":true})"));
}

TEST(SearchRequest, ToTheDomainQuery) {
  auto request = *fromJson<SearchRequest>(minimalRequest);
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
      R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","pathComponents":[],"line":0,"columnStart":0,)"
      R"("columnEnd":0,"lineText":"","contextBefore":[],"contextAfter":[]})");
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
      R"({"kind":"match","match":{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F",)"
      R"("workspace":"00112233-4455-6677-8899-AABBCCDDEEFF","pathComponents":["a.txt"],"line":3,)"
      R"("columnStart":4,"columnEnd":8,"lineText":"let todo = 1","contextBefore":["before"],"contextAfter":[],)"
      R"("isDirectory":false}})");
  EXPECT_EQ(jsonText(toDTO(domain::SearchProgress{domain::SearchProgressCase::finished{0}})),
            R"({"kind":"finished","count":0})");
  EXPECT_EQ(toDTO(domain::SearchProgress{domain::SearchProgressCase::scanned{12}}),
            (SearchProgressDTO{SearchProgressDTO::Kind::scanned, std::nullopt, 12}));
  EXPECT_EQ(toDTO(domain::SearchProgress{domain::SearchProgressCase::limitReached{100}}),
            (SearchProgressDTO{SearchProgressDTO::Kind::limitReached, std::nullopt, 100}));

  EXPECT_EQ(fromJson<SearchProgressDTO>(R"({"kind":"finished"})"),
            (SearchProgressDTO{SearchProgressDTO::Kind::finished, std::nullopt, std::nullopt}));
  EXPECT_EQ(fromJson<SearchProgressDTO>(R"({"kind":"match","count":2})"),
            (SearchProgressDTO{SearchProgressDTO::Kind::match, std::nullopt, 2}));
  EXPECT_FALSE(fromJson<SearchProgressDTO>(R"({"kind":"done"})"));
}

TEST(SearchScopeDTO, MapsByRawValue) {
  for (const auto scope : qv::allCases<domain::SearchScope>())
    EXPECT_EQ(qv::rawValue(toDTO(scope)), qv::rawValue(scope));
}

}  // namespace
}  // namespace qv::contracts
