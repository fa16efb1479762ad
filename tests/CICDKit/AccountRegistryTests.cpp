// The account registry over the secret store and an accounts file in a temporary folder, with a provider that
// names the owner of a known token and refuses any other.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <fstream>

#include "CICDKit/AccountRegistry.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "platform/secrets/SecretStore.h"
#include "support/Harness.h"
#include "support/TemporaryFolder.h"

namespace qv::cicd {
namespace {

namespace failure = CICDAccountRegistryFailureCase;
using domain::CIProviderKind;

std::string text(const qv::SecretBytes& secret) {
  return std::string(reinterpret_cast<const char*>(secret.reveal().data()), secret.size());
}

// identify() reads the account's token: "login:<name>" names that owner, anything else is refused.
class IdentifyingProvider final : public PipelineProvider {
 public:
  IdentifyingProvider(domain::CIAccount account, std::shared_ptr<CITokenSource> tokens)
      : account_(std::move(account)), tokens_(std::move(tokens)) {}
  const domain::CIAccount& account() const override { return account_; }
  ProviderResult<CIAccountIdentity> identify() override {
    auto token = co_await tokens_->token(account_.id);
    if (!token || !text(*token).starts_with("login:"))
      co_return std::unexpected(domain::CIProviderFailure{domain::CIProviderFailureCase::unauthorized{}});
    const auto login = text(*token).substr(6);
    co_return CIAccountIdentity{login, "Name of " + login};
  }
  ProviderResult<std::vector<domain::CIProject>> projects() override { co_return unsupported(); }
  ProviderResult<std::vector<domain::CIPipeline>> pipelines(domain::CIProject) override {
    co_return unsupported();
  }
  ProviderResult<std::vector<domain::CIRun>> runs(domain::CIPipeline, std::int64_t) override {
    co_return unsupported();
  }
  ProviderResult<std::vector<domain::CIJob>> jobs(domain::CIRun) override { co_return unsupported(); }
  ProviderResult<domain::CIRun> run(domain::CIRun) override { co_return unsupported(); }
  ProviderResult<bool> probe(domain::CIProject) override { co_return unsupported(); }
  ProviderResult<domain::CIParameterSet> parameters(domain::CIPipeline) override { co_return unsupported(); }
  ProviderResult<std::optional<domain::CIRun>> dispatch(CIDispatchRequest) override {
    co_return unsupported();
  }
  ProviderResult<void> cancel(domain::CIRun) override { co_return unsupported(); }
  ProviderResult<void> rerun(domain::CIRun) override { co_return unsupported(); }
  ProviderResult<void> act(domain::CIJobAction, domain::CIJob) override { co_return unsupported(); }
  ProviderResult<std::vector<domain::CIArtifact>> artifacts(domain::CIRun) override {
    co_return unsupported();
  }
  ProviderResult<void> downloadArtifact(domain::CIArtifact, domain::CIRun, std::filesystem::path,
                                        DownloadProgressHandler) override {
    co_return unsupported();
  }
  ProviderResult<CILogChunk> log(domain::CIJob, std::int64_t) override { co_return unsupported(); }

 private:
  static std::unexpected<domain::CIProviderFailure> unsupported() {
    return std::unexpected(domain::CIProviderFailure{domain::CIProviderFailureCase::unsupportedAction{}});
  }
  domain::CIAccount account_;
  std::shared_ptr<CITokenSource> tokens_;
};

class Factory final : public ProviderFactory {
 public:
  explicit Factory(std::shared_ptr<CITokenSource> tokens) : tokens_(std::move(tokens)) {}
  std::shared_ptr<PipelineProvider> makeProvider(const domain::CIAccount& account) override {
    return std::make_shared<IdentifyingProvider>(account, tokens_);
  }
  std::shared_ptr<CodeReviewProvider> makeReviewProvider(const domain::CIAccount&) override {
    return nullptr;
  }

 private:
  std::shared_ptr<CITokenSource> tokens_;
};

class AccountRegistryTest : public ::testing::Test {
 protected:
  test::TemporaryFolder folder;
  asio::io_context context;
  std::shared_ptr<concurrency::BlockingIOExecutor> executor =
      concurrency::BlockingIOExecutor::make(context.get_executor(), "test.registry", 2);
  std::shared_ptr<platform::SecretStore> items =
      std::make_shared<platform::SecretStore>(folder.path() / "secrets");
  std::shared_ptr<SecretTokenStore> tokens =
      std::make_shared<SecretTokenStore>(items, std::string(SecretTokenStore::agentService), executor);
  std::filesystem::path accountsFile = folder.path() / "data" / "accounts.json";
  std::shared_ptr<InMemorySyncedAccounts> synced = std::make_shared<InMemorySyncedAccounts>();
  bool syncAllowed = false;

  std::unique_ptr<CICDAccountRegistry> registry(bool withSynced = false) {
    return std::make_unique<CICDAccountRegistry>(
        std::make_shared<FileAccountStorage>(accountsFile, executor), tokens,
        std::make_shared<Factory>(tokens), withSynced ? synced : nullptr,
        [this]() -> concurrency::Async<bool> { co_return syncAllowed; },
        [] { return qv::timestampFromMicroseconds(1'700'000'000'000'000); },
        [] { return qv::Uuid::random(); });
  }
  template <class T>
  T run(concurrency::Async<T> operation) {
    return concurrency::testing::runToEnd(context, std::move(operation));
  }
  std::optional<std::string> storedToken(const domain::CIAccountID& id) {
    auto token = run(tokens->token(id));
    if (!token) return std::nullopt;
    return text(*token);
  }
};

TEST_F(AccountRegistryTest, AddProvesTheTokenAndRefusesDuplicates) {
  auto accounts = registry();
  EXPECT_TRUE(run(accounts->list()).value().empty());
  const auto ann = run(accounts->add(CIProviderKind::jenkins, "https://ci.example.com/jenkins/",
                                     qv::SecretBytes::fromText("login:ann"), "  typed \n"))
                       .value();
  EXPECT_EQ(ann.login, "ann");
  EXPECT_EQ(ann.displayName, "Name of ann");
  EXPECT_EQ(ann.apiRoot.text(), "https://ci.example.com/jenkins");
  EXPECT_EQ(storedToken(ann.id), "login:ann");

  EXPECT_EQ(run(accounts->add(CIProviderKind::jenkins, "ci.example.com:8443/other",
                              qv::SecretBytes::fromText("login:ann"), ""))
                .error(),
            (CICDAccountRegistryFailure{failure::duplicate{ann.id}}));
  EXPECT_TRUE(run(
      accounts->add(CIProviderKind::teamCity, "ci.example.com", qv::SecretBytes::fromText("login:ann"), "")));
  EXPECT_TRUE(run(
      accounts->add(CIProviderKind::jenkins, "ci.example.com", qv::SecretBytes::fromText("login:Ann"), "")));
  EXPECT_EQ(
      run(accounts->add(CIProviderKind::jenkins, "ci.example.com", qv::SecretBytes::fromText("bad"), ""))
          .error(),
      (CICDAccountRegistryFailure{failure::provider{domain::CIProviderFailureCase::unauthorized{}}}));
  EXPECT_EQ(run(accounts->add(CIProviderKind::jenkins, "http://ci.example.com",
                              qv::SecretBytes::fromText("login:x"), ""))
                .error(),
            (CICDAccountRegistryFailure{
                failure::provider{domain::CIProviderFailureCase::disallowedHost{"http://ci.example.com"}}}));
  // Only the three accepted accounts hold a token, and the file lists them without any token.
  EXPECT_EQ(items->accounts(std::string(SecretTokenStore::agentService))->size(), 3u);
  std::ifstream in(accountsFile);
  const std::string file((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(file.find("login:"), std::string::npos);
  EXPECT_EQ(run(registry()->list()).value().size(), 3u);
}

TEST_F(AccountRegistryTest, ReplaceTokenRollsBackAndRemoveForgets) {
  auto accounts = registry();
  const auto ann = run(accounts->add(CIProviderKind::gitlabCI, "gitlab.example.com",
                                     qv::SecretBytes::fromText("login:ann"), ""))
                       .value();
  EXPECT_EQ(run(accounts->replaceToken(qv::SecretBytes::fromText("bad"), ann.id)).error(),
            (CICDAccountRegistryFailure{failure::provider{domain::CIProviderFailureCase::unauthorized{}}}));
  EXPECT_EQ(storedToken(ann.id), "login:ann");
  ASSERT_TRUE(run(accounts->replaceToken(qv::SecretBytes::fromText("login:ann-2"), ann.id)));
  EXPECT_EQ(storedToken(ann.id), "login:ann-2");
  const domain::CIAccountID stranger{qv::Uuid::random()};
  EXPECT_EQ(run(accounts->replaceToken(qv::SecretBytes::fromText("login:x"), stranger)).error(),
            (CICDAccountRegistryFailure{failure::unknownAccount{}}));
  EXPECT_EQ(run(accounts->remove(stranger)).error(), (CICDAccountRegistryFailure{failure::unknownAccount{}}));

  // Without a previous token a refused one leaves none.
  ASSERT_TRUE(run(tokens->remove(ann.id)));
  EXPECT_FALSE(run(accounts->replaceToken(qv::SecretBytes::fromText("bad"), ann.id)));
  EXPECT_EQ(storedToken(ann.id), std::nullopt);

  ASSERT_TRUE(run(accounts->remove(ann.id)));
  EXPECT_TRUE(run(accounts->list()).value().empty());
  EXPECT_TRUE(run(registry()->list()).value().empty());
}

TEST_F(AccountRegistryTest, MergeAdoptsReadableSharedAccountsAndPublishesLocalOnes) {
  auto local = registry(true);
  const auto mine =
      run(local->add(CIProviderKind::jenkins, "ci.example.com", qv::SecretBytes::fromText("login:ann"), ""))
          .value();
  EXPECT_TRUE(run(synced->accounts()).empty()) << "published while sharing was not allowed";

  const domain::CIAccount withToken{domain::CIAccountID{qv::Uuid::random()},
                                    CIProviderKind::teamCity,
                                    domain::Url::parse("https://tc.example").value(),
                                    "bob",
                                    "",
                                    {}};
  auto withoutToken = withToken;
  withoutToken.id = domain::CIAccountID{qv::Uuid::random()};
  ASSERT_TRUE(run(synced->save(withToken)));
  ASSERT_TRUE(run(synced->save(withoutToken)));
  ASSERT_TRUE(run(tokens->save(qv::SecretBytes::fromText("login:bob"), withToken.id)));
  syncAllowed = true;
  const auto merged = run(registry(true)->list()).value();
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0].id, mine.id);
  EXPECT_EQ(merged[1].id, withToken.id);
  EXPECT_EQ(run(synced->accounts()).size(), 3u) << "the local account was not published";
  EXPECT_EQ(run(registry()->list()).value().size(), 2u) << "the longer list was not saved";
}

TEST_F(AccountRegistryTest, DamagedAccountsFileFailsWithoutBeingOverwritten) {
  std::filesystem::create_directories(accountsFile.parent_path());
  std::ofstream(accountsFile) << "[{\"id\":";
  auto accounts = registry();
  EXPECT_TRUE(std::holds_alternative<failure::storage>(run(accounts->list()).error()));
  EXPECT_FALSE(run(
      accounts->add(CIProviderKind::jenkins, "ci.example.com", qv::SecretBytes::fromText("login:ann"), "")));
  std::ifstream in(accountsFile);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "[{\"id\":");
}

}  // namespace
}  // namespace qv::cicd
