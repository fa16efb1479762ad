// CI tokens on the secret store in a temporary folder and in memory, and the file of owed revocations.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <asio/io_context.hpp>

#include <fstream>

#include "CICDKit/TokenStore.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "platform/secrets/SecretStore.h"
#include "support/Harness.h"
#include "support/TemporaryFolder.h"

namespace qv::cicd {
namespace {

namespace failure = TokenStoreFailureCase;

const domain::CIAccountID first{qv::Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e").value()};
const domain::CIAccountID second{qv::Uuid::parse("7c9e6679-7425-40de-944b-e07fc1f90ae7").value()};

std::string text(const qv::SecretBytes& secret) {
  return std::string(reinterpret_cast<const char*>(secret.reveal().data()), secret.size());
}

class SecretTokenStoreTest : public ::testing::Test {
 protected:
  test::TemporaryFolder folder;
  asio::io_context context;
  std::shared_ptr<platform::SecretStore> items =
      std::make_shared<platform::SecretStore>(folder.path() / "secrets");
  SecretTokenStore store{items, std::string(SecretTokenStore::agentService),
                         concurrency::BlockingIOExecutor::make(context.get_executor(), "test.tokens", 2)};

  template <class T>
  T run(concurrency::Async<T> operation) {
    return concurrency::testing::runToEnd(context, std::move(operation));
  }
};

TEST_F(SecretTokenStoreTest, SaveReadReplaceRemove) {
  EXPECT_EQ(run(store.token(first)).error(), TokenStoreFailure{failure::tokenMissing{}});
  EXPECT_TRUE(run(store.remove(first)));
  ASSERT_TRUE(run(store.save(qv::SecretBytes::fromText("ghp_old"), first)));
  ASSERT_TRUE(run(store.save(qv::SecretBytes::fromText("jeton-\xC3\xA9t\xC3\xA9"), first, true)));
  EXPECT_EQ(text(run(store.token(first)).value()), "jeton-\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(items->accounts(std::string(SecretTokenStore::agentService)).value(),
            std::vector<std::string>{"0F8FAD5B-D9CB-469F-A165-70867728950E"});
  EXPECT_EQ(run(store.token(second)).error(), TokenStoreFailure{failure::tokenMissing{}});
  ASSERT_TRUE(run(store.remove(first)));
  EXPECT_EQ(run(store.token(first)).error(), TokenStoreFailure{failure::tokenMissing{}});
}

TEST_F(SecretTokenStoreTest, ItemsThatAreNoTokenAreMalformed) {
  const std::string service(SecretTokenStore::agentService);
  for (std::string_view bytes : {std::string_view("\xFF\xFE"), std::string_view()}) {
    const auto data = qv::Bytes::fromText(bytes);
    ASSERT_EQ(platform::addOrUpdate(*items, service, tokenItemName(first), data.span()),
              platform::secret_status::success);
    EXPECT_EQ(run(store.token(first)).error(), TokenStoreFailure{failure::malformedRecord{}});
  }
}

// A child saving tokens is killed at an arbitrary moment: every account keeps its old or its new token.
TEST_F(SecretTokenStoreTest, AKilledWriterLeavesEveryAccountAToken) {
  std::vector<domain::CIAccountID> accounts;
  for (int index = 0; index < 10; ++index) accounts.push_back(domain::CIAccountID{qv::Uuid::random()});
  for (const auto& account : accounts)
    ASSERT_TRUE(run(store.save(qv::SecretBytes::fromText("old"), account)));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    platform::SecretStore own(folder.path() / "secrets");
    const std::string service(SecretTokenStore::agentService);
    for (int round = 0; round < 1000; ++round) {
      const auto token = qv::Bytes::fromText("new-" + std::to_string(round));
      platform::addOrUpdate(own, service, tokenItemName(accounts[round % accounts.size()]), token.span());
    }
    ::_exit(0);
  }
  ::usleep(20'000);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  for (const auto& account : accounts) {
    const auto token = run(store.token(account));
    ASSERT_TRUE(token) << tokenItemName(account);
    EXPECT_TRUE(text(*token) == "old" || text(*token).starts_with("new-")) << text(*token);
  }
}

TEST(InMemoryTokenStore, SynchronizedFollowsTheLastSave) {
  asio::io_context context;
  InMemoryTokenStore store({{first, "t1"}});
  const auto run = [&](auto operation) {
    return concurrency::testing::runToEnd(context, std::move(operation));
  };
  EXPECT_EQ(text(run(store.token(first)).value()), "t1");
  ASSERT_TRUE(run(store.save(qv::SecretBytes::fromText("t2"), first, true)));
  EXPECT_TRUE(store.synchronized().contains(first));
  ASSERT_TRUE(run(store.save(qv::SecretBytes::fromText("t3"), first)));
  EXPECT_FALSE(store.synchronized().contains(first));
  EXPECT_TRUE(run(store.remove(second)));
  ASSERT_TRUE(run(store.remove(first)));
  EXPECT_EQ(run(store.token(first)).error(), TokenStoreFailure{failure::tokenMissing{}});
}

TEST(PendingRevocations, SortedFileReadOnce) {
  test::TemporaryFolder folder;
  const auto file = folder.path() / "nested" / "revocations.json";
  {
    PendingRevocations revocations(file);
    revocations.add(second);
    revocations.add(first);
    revocations.add(second);
    EXPECT_EQ(revocations.pending({}), std::unordered_set<domain::CIAccountID>{});
    EXPECT_EQ(revocations.pending({first, domain::CIAccountID{qv::Uuid::random()}}),
              std::unordered_set<domain::CIAccountID>{first});
  }
  std::ifstream in(file);
  const std::string written((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(written, R"(["0F8FAD5B-D9CB-469F-A165-70867728950E","7C9E6679-7425-40DE-944B-E07FC1F90AE7"])");
  EXPECT_EQ(PendingRevocations(file).load(), (std::unordered_set<domain::CIAccountID>{first, second}));

  std::ofstream(file) << "[\"not a uuid\"]";
  EXPECT_TRUE(PendingRevocations(file).load().empty());

  PendingRevocations inMemory(std::nullopt);
  inMemory.add(first);
  EXPECT_EQ(inMemory.load(), std::unordered_set<domain::CIAccountID>{first});
}

}  // namespace
}  // namespace qv::cicd
