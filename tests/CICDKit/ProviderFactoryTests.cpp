// API roots from what the owner typed, token pages, and the clients the factory gives each provider.
#include <gtest/gtest.h>

#include "CICDKit/ProviderFactory.h"
#include "CICDKit/reviews/FakeReviewProvider.h"

namespace qv::cicd {
namespace {

using domain::CIProviderKind;
namespace failure = domain::CIProviderFailureCase;

TEST(ProviderEndpoints, APIRoots) {
  struct Case {
    CIProviderKind kind;
    std::string entered;
    std::string expected;  // "!" followed by the refused text
  };
  const Case cases[] = {
      {CIProviderKind::githubActions, "api.github.com", "https://api.github.com"},
      {CIProviderKind::githubActions, " https://api.github.com/ \n", "https://api.github.com"},
      {CIProviderKind::githubActions, "HTTPS://ghe.example.com/some/path", "https://ghe.example.com/api/v3"},
      {CIProviderKind::githubActions, "API.github.com", "https://API.github.com/api/v3"},
      {CIProviderKind::gitlabCI, "gitlab.example.com/group/", "https://gitlab.example.com/api/v4"},
      {CIProviderKind::jenkins, "https://ci.example.com:8443/jenkins//",
       "https://ci.example.com:8443/jenkins"},
      {CIProviderKind::teamCity, "tc.example.com", "https://tc.example.com"},
      {CIProviderKind::jenkins, "http://ci.example.com", "!http://ci.example.com"},
      {CIProviderKind::jenkins, "https://", "!https://"},
      {CIProviderKind::jenkins, "  ", "!"},
      {CIProviderKind::teamCity, "///", "!///"},
      {CIProviderKind::teamCity, "tc example.com", "!tc example.com"},
  };
  for (const auto& c : cases) {
    const auto root = endpoints::apiRoot(c.kind, c.entered);
    if (c.expected.starts_with("!")) {
      ASSERT_FALSE(root) << c.entered;
      EXPECT_EQ(root.error(), domain::CIProviderFailure{failure::disallowedHost{c.expected.substr(1)}});
    } else {
      ASSERT_TRUE(root) << c.entered;
      EXPECT_EQ(root->text(), c.expected);
    }
  }
}

TEST(ProviderEndpoints, TokenPagesHostsAndScopes) {
  EXPECT_EQ(endpoints::tokenPage(CIProviderKind::githubActions, "api.github.com/")->text(),
            "https://github.com/settings/tokens");
  EXPECT_EQ(endpoints::tokenPage(CIProviderKind::githubActions, "ghe.example.com")->text(),
            "https://ghe.example.com/settings/tokens");
  EXPECT_EQ(endpoints::tokenPage(CIProviderKind::teamCity, "tc:8111")->text(),
            "https://tc:8111/profile.html?item=accessTokens");
  EXPECT_EQ(endpoints::defaultHost(CIProviderKind::jenkins), "");
  EXPECT_EQ(endpoints::tokenScopes(CIProviderKind::gitlabCI).second, "api");
}

// Stands in for a provider: keeps the client it was built with.
class ClientHolder final : public PipelineProvider {
 public:
  ClientHolder(domain::CIAccount account, std::shared_ptr<ProviderHTTPClient> client)
      : client(std::move(client)), account_(std::move(account)) {}
  const domain::CIAccount& account() const override { return account_; }
  ProviderResult<CIAccountIdentity> identify() override { co_return CIAccountIdentity{}; }
  ProviderResult<std::vector<domain::CIProject>> projects() override {
    co_return std::vector<domain::CIProject>{};
  }
  ProviderResult<std::vector<domain::CIPipeline>> pipelines(domain::CIProject) override {
    co_return std::vector<domain::CIPipeline>{};
  }
  ProviderResult<std::vector<domain::CIRun>> runs(domain::CIPipeline, std::int64_t) override {
    co_return std::vector<domain::CIRun>{};
  }
  ProviderResult<std::vector<domain::CIJob>> jobs(domain::CIRun) override {
    co_return std::vector<domain::CIJob>{};
  }
  ProviderResult<domain::CIRun> run(domain::CIRun run) override { co_return run; }
  ProviderResult<bool> probe(domain::CIProject) override { co_return true; }
  ProviderResult<domain::CIParameterSet> parameters(domain::CIPipeline) override {
    co_return domain::CIParameterSet{};
  }
  ProviderResult<std::optional<domain::CIRun>> dispatch(CIDispatchRequest) override {
    co_return std::nullopt;
  }
  ProviderResult<void> cancel(domain::CIRun) override {
    co_return std::expected<void, domain::CIProviderFailure>{};
  }
  ProviderResult<void> rerun(domain::CIRun) override {
    co_return std::expected<void, domain::CIProviderFailure>{};
  }
  ProviderResult<void> act(domain::CIJobAction, domain::CIJob) override {
    co_return std::expected<void, domain::CIProviderFailure>{};
  }
  ProviderResult<std::vector<domain::CIArtifact>> artifacts(domain::CIRun) override {
    co_return std::vector<domain::CIArtifact>{};
  }
  ProviderResult<void> downloadArtifact(domain::CIArtifact, domain::CIRun, std::filesystem::path,
                                        DownloadProgressHandler) override {
    co_return std::expected<void, domain::CIProviderFailure>{};
  }
  ProviderResult<CILogChunk> log(domain::CIJob, std::int64_t) override { co_return CILogChunk{}; }

  std::shared_ptr<ProviderHTTPClient> client;

 private:
  domain::CIAccount account_;
};

class ReviewClientHolder final : public FakeReviewProvider {
 public:
  ReviewClientHolder(domain::CIAccount account, std::shared_ptr<ProviderHTTPClient> client)
      : FakeReviewProvider(std::move(account)), client(std::move(client)) {}
  std::shared_ptr<ProviderHTTPClient> client;
};

TEST(NetworkProviderFactory, EachProviderGetsItsOwnClientOfItsForm) {
  const auto pipeline = [](domain::CIAccount account, std::shared_ptr<ProviderHTTPClient> client,
                           NowFunction) {
    return std::make_shared<ClientHolder>(std::move(account), std::move(client));
  };
  const auto review = [](domain::CIAccount account, std::shared_ptr<ProviderHTTPClient> client) {
    return std::make_shared<ReviewClientHolder>(std::move(account), std::move(client));
  };
  NetworkProviderFactory factory(
      nullptr, nullptr, [] { return qv::Timestamp{}; },
      ProviderConstructors{pipeline, pipeline, pipeline, pipeline, review, review});
  const auto accountOf = [](CIProviderKind kind) {
    return domain::CIAccount{domain::CIAccountID{qv::Uuid::random()},
                             kind,
                             domain::Url::parse("https://h").value(),
                             "ann",
                             "",
                             {}};
  };
  struct Case {
    CIProviderKind kind;
    CIAuthorizationStyle pipelineStyle;
    HeaderMap pipelineHeaders;
    std::optional<HeaderMap> reviewHeaders;
  };
  const HeaderMap json{{"Accept", "application/json"}, {"User-Agent", "Tallowmere"}};
  const HeaderMap gitHub{{"Accept", "application/vnd.github+json"},
                         {"User-Agent", "Tallowmere"},
                         {"X-GitHub-Api-Version", "2022-11-28"}};
  const Case cases[] = {
      {CIProviderKind::githubActions, CIAuthorizationStyleCase::bearer{}, gitHub, gitHub},
      {CIProviderKind::gitlabCI, CIAuthorizationStyleCase::privateToken{}, json,
       HeaderMap{{"User-Agent", "Tallowmere"}}},
      {CIProviderKind::jenkins, CIAuthorizationStyleCase::basic{"ann"}, json, std::nullopt},
      {CIProviderKind::teamCity, CIAuthorizationStyleCase::bearer{}, json, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto account = accountOf(c.kind);
    const auto first = std::dynamic_pointer_cast<ClientHolder>(factory.makeProvider(account));
    const auto second = std::dynamic_pointer_cast<ClientHolder>(factory.makeProvider(account));
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->client, second->client);
    EXPECT_EQ(first->client->authorization(), c.pipelineStyle);
    EXPECT_EQ(first->client->commonHeaders(), c.pipelineHeaders);
    const auto reviews = std::dynamic_pointer_cast<ReviewClientHolder>(factory.makeReviewProvider(account));
    ASSERT_EQ(reviews != nullptr, c.reviewHeaders.has_value()) << qv::rawValue(c.kind);
    if (reviews) {
      EXPECT_EQ(reviews->client->commonHeaders(), *c.reviewHeaders);
    }
  }
}

}  // namespace
}  // namespace qv::cicd
