// Locating a remote's review project among fake accounts whose providers answer from a table.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <map>

#include "CICDKit/reviews/FakeReviewProvider.h"
#include "CICDKit/reviews/ReviewLocator.h"
#include "support/Harness.h"

namespace qv::cicd {
namespace {

using domain::CIProviderFailure;
using domain::CIProviderKind;
namespace Failure = domain::CIProviderFailureCase;

domain::CIAccount account(CIProviderKind kind, std::string_view apiRoot, std::string login) {
  return {domain::CIAccountID{qv::Uuid::random()}, kind, domain::Url::parse(apiRoot).value(), std::move(login), "", {}};
}

// Finds the project or fails as told, and counts the lookups.
class LookingUpProvider final : public FakeReviewProvider {
 public:
  LookingUpProvider(domain::CIAccount account, std::optional<ReviewFailure> failure, int& lookups)
      : FakeReviewProvider(std::move(account)), failure_(std::move(failure)), lookups_(lookups) {}
  ReviewResult<ReviewProject> project(RemoteRepositoryAddress address) override {
    ++lookups_;
    if (failure_) co_return std::unexpected(*failure_);
    ReviewProject project;
    project.accountID = account().id;
    project.fullName = address.path();
    co_return project;
  }

 private:
  std::optional<ReviewFailure> failure_;
  int& lookups_;
};

class Accounts final : public CodeReviewAccounts {
 public:
  std::optional<std::vector<domain::CIAccount>> list;
  // By login; an account without an entry has no provider.
  std::map<std::string, std::optional<ReviewFailure>> answers;
  int lookups = 0;

  concurrency::Async<std::expected<std::vector<domain::CIAccount>, CIProviderFailure>> accounts() override {
    if (!list) co_return std::unexpected(CIProviderFailure{Failure::unauthorized{}});
    co_return *list;
  }
  std::shared_ptr<CodeReviewProvider> reviewProvider(const domain::CIAccount& account) override {
    const auto answer = answers.find(account.login);
    if (answer == answers.end()) return nullptr;
    return std::make_shared<LookingUpProvider>(account, answer->second, lookups);
  }
};

class ReviewLocatorTest : public ::testing::Test {
 protected:
  ReviewLocation locate(std::string remote) {
    return concurrency::testing::runToEnd(context, ReviewLocator{accounts}.locate(std::move(remote)));
  }
  asio::io_context context;
  std::shared_ptr<Accounts> accounts = std::make_shared<Accounts>();
};

TEST_F(ReviewLocatorTest, LocalPathsAndMissingAccounts) {
  accounts->list = {account(CIProviderKind::jenkins, "https://gitlab.corp.example/", "j"),
                    account(CIProviderKind::teamCity, "https://github.com", "t")};
  const auto local = locate(" /srv/repos/app.git");
  ASSERT_TRUE(std::holds_alternative<ReviewLocationCase::localAddress>(local));
  EXPECT_EQ(std::get<ReviewLocationCase::localAddress>(local).remote, " /srv/repos/app.git");

  struct Case {
    std::string remote;
    std::string host;
    std::optional<ReviewHost> likely;
  };
  const Case cases[] = {
      {"git@gitlab.corp.example:group/app.git", "gitlab.corp.example", ReviewHost::gitlab},
      {"git@github.com:octo/app.git", "github.com", ReviewHost::github},
      {"https://code.example.org/group/app", "code.example.org", std::nullopt},
      {"https://github-and-gitlab.example/group/app", "github-and-gitlab.example", ReviewHost::github},
  };
  for (const auto& c : cases) {
    const auto location = locate(c.remote);
    const auto* none = std::get_if<ReviewLocationCase::noAccount>(&location);
    ASSERT_TRUE(none) << c.remote;
    EXPECT_EQ(none->host, c.host);
    EXPECT_EQ(none->likely, c.likely) << c.remote;
  }
  EXPECT_EQ(accounts->lookups, 0);
}

TEST_F(ReviewLocatorTest, FirstAccountThatSeesTheProjectWins) {
  accounts->list = {account(CIProviderKind::githubActions, "https://api.github.com/", "first"),
                    account(CIProviderKind::gitlabCI, "https://gitlab.com/api/v4", "other-host"),
                    account(CIProviderKind::githubActions, "https://api.github.com", "second"),
                    account(CIProviderKind::githubActions, "https://api.github.com", "third")};
  accounts->answers = {{"first", CIProviderFailure{Failure::notFound{}}}, {"second", std::nullopt},
                       {"third", std::nullopt}, {"other-host", std::nullopt}};
  const auto location = locate("ssh://git@ssh.github.com:443/octo/app.git");
  const auto* found = std::get_if<ReviewLocationCase::found>(&location);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->account.login, "second");
  EXPECT_EQ(found->project.fullName, "octo/app");
  EXPECT_EQ(found->provider->account().login, "second");
  EXPECT_EQ(accounts->lookups, 2);
}

TEST_F(ReviewLocatorTest, NotVisibleCarriesEveryMatchingAccountAndTheLastFailure) {
  accounts->list = {account(CIProviderKind::gitlabCI, "https://gitlab.example.org/api/v4", "forbidden"),
                    account(CIProviderKind::gitlabCI, "https://gitlab.example.org:8443/", "no-provider"),
                    account(CIProviderKind::gitlabCI, "https://GitLab.example.org", "moved")};
  accounts->answers = {{"forbidden", CIProviderFailure{Failure::forbidden{"api"}}},
                       {"moved", ReviewChangedMeanwhile{}}};
  const auto location = locate("git@gitlab.example.org:group/sub/app.git");
  const auto* hidden = std::get_if<ReviewLocationCase::notVisible>(&location);
  ASSERT_TRUE(hidden);
  EXPECT_EQ(hidden->address.path(), "group/sub/app");
  ASSERT_EQ(hidden->accounts.size(), 3u);
  EXPECT_EQ(hidden->accounts[1].login, "no-provider");
  ASSERT_TRUE(hidden->failure);
  EXPECT_TRUE(std::holds_alternative<Failure::malformedResponse>(*hidden->failure));

  accounts->answers.erase("moved");
  const auto lastFailure = std::get<ReviewLocationCase::notVisible>(locate("git@gitlab.example.org:group/app"));
  EXPECT_EQ(lastFailure.failure, CIProviderFailure{Failure::forbidden{"api"}});
  accounts->answers.clear();
  EXPECT_EQ(std::get<ReviewLocationCase::notVisible>(locate("git@gitlab.example.org:group/app")).failure, std::nullopt);
}

TEST_F(ReviewLocatorTest, AccountsThatCannotBeReadAskNoProvider) {
  accounts->list.reset();
  accounts->answers = {{"any", std::nullopt}};
  EXPECT_TRUE(std::holds_alternative<ReviewLocationCase::accountsUnavailable>(locate("git@github.com:octo/app")));
  EXPECT_EQ(accounts->lookups, 0);
}

TEST(ReviewWebHost, ComesFromTheAPIRootsHostAlone) {
  EXPECT_EQ(reviewWebHost(account(CIProviderKind::githubActions, "https://api.github.com/", "a")), "github.com");
  EXPECT_EQ(reviewWebHost(account(CIProviderKind::gitlabCI, "https://Git.Example.org:8443/api/v4", "a")),
            "git.example.org");
  EXPECT_EQ(reviewWebHost(account(CIProviderKind::githubActions, "https://api.ghe.example.com/", "a")),
            "api.ghe.example.com");
  const auto noHost = account(CIProviderKind::githubActions, "file:/srv/x", "a");
  EXPECT_EQ(reviewWebHost(noHost), "");
  EXPECT_FALSE(servesReviews(noHost, ""));
  EXPECT_FALSE(servesReviews(account(CIProviderKind::jenkins, "https://github.com", "a"), "github.com"));
}

}  // namespace
}  // namespace qv::cicd
