// The reply helpers both review providers share: GraphQL errors, Link paging, header lookup, web links.
#include <gtest/gtest.h>

#include "CICDKit/reviews/CodeReviewProvider.h"

namespace qv::cicd {
namespace {

TEST(GraphQLFailure, Replies) {
  struct Case {
    std::string_view body;
    std::optional<std::string> failure;
  };
  const std::string malformed = "malformed GraphQL response";
  const Case cases[] = {
      {"not json", malformed},
      {"[]", malformed},
      {"{}", malformed},
      {R"({"errors": []})", malformed},
      {R"({"data": {"merge": null}})", malformed},
      {R"({"data": {"other": {}}})", malformed},
      {R"({"data": []})", malformed},
      {R"({"errors": [{"type": "X"}], "data": {"merge": {}}})", "GraphQL error"},
      {R"({"errors": [{"message": "first"}, {"message": "second"}]})", "first"},
      {R"({"errors": [], "data": {"merge": {"clientMutationId": null}}})", std::nullopt},
      {R"({"errors": {"message": "odd"}, "data": {"merge": {}}})", std::nullopt},
      {R"({"data": {"merge": {"errors": ["not allowed", "later"]}}})", "not allowed"},
      {R"({"data": {"merge": {"errors": []}}})", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(graphQLFailure(qv::Bytes::fromText(c.body), "merge"), c.failure) << c.body;
}

TEST(NextPageFromLink, Headers) {
  struct Case {
    std::optional<std::string> link;
    std::optional<std::int64_t> page;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {R"(<https://h/r?page=1>; rel="prev", <https://h/r?page=3>; rel="next")", 3},
      {R"(<https://h/r?per_page=50&page=3>; rel="next")", 3},
      {R"(<https://h/r?page=>; rel="next", <https://h/r?page=4>; rel="next")", std::nullopt},
      {R"(<https://h/r?per_page=50>; rel="next", <https://h/r?page=4>; rel="next")", 4},
      {R"(<https://h/r?page=2>; rel="last")", std::nullopt},
      {R"(>https://h/r?page=2<; rel="next")", std::nullopt},
      {R"(<https://h/r?page=+7>; rel="next")", 7},
      {R"(<https://h/r?page=x7>; rel="next")", std::nullopt},
      {R"(<https://h/r?page=99999999999999999999>; rel="next")", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(nextPageFromLink(c.link), c.page) << c.link.value_or("<none>");
}

TEST(ReplyHelpers, HeadersIgnoreCaseAndLinksMustBeHTTPS) {
  const HeaderMap headers{{"Link", "<x>"}, {"X-OAuth-Scopes", "repo, gist"}};
  EXPECT_EQ(headerValue("link", headers), "<x>");
  EXPECT_EQ(headerValue("x-oauth-scopes", headers), "repo, gist");
  EXPECT_EQ(headerValue("etag", headers), std::nullopt);
  EXPECT_TRUE(httpsURL("HTTPS://example.com/a"));
  EXPECT_FALSE(httpsURL("http://example.com/a"));
  EXPECT_FALSE(httpsURL("/relative/path"));
  EXPECT_FALSE(httpsURL("not a url"));
  EXPECT_FALSE(httpsURL(std::nullopt));
}

}  // namespace
}  // namespace qv::cicd
