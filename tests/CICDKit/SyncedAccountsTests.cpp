// Synced account copies on the secret store in a temporary folder, and in memory.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "CICDKit/SyncedAccounts.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "platform/secrets/SecretStore.h"
#include "support/Harness.h"
#include "support/TemporaryFolder.h"

namespace qv::cicd {
namespace {

domain::CIAccount account(std::int64_t addedSeconds, std::string login = "ann") {
  return domain::CIAccount{domain::CIAccountID{qv::Uuid::random()},
                           domain::CIProviderKind::gitlabCI,
                           domain::Url::parse("https://gitlab.example/api/v4").value(),
                           std::move(login),
                           "",
                           qv::timestampFromMicroseconds(addedSeconds * 1'000'000)};
}

TEST(SyncedAccounts, SecretStoreListsOldestFirstAndSkipsWhatDoesNotRead) {
  test::TemporaryFolder folder;
  asio::io_context context;
  auto items = std::make_shared<platform::SecretStore>(folder.path() / "secrets");
  SecretSyncedAccounts store(items, "test.synced",
                             concurrency::BlockingIOExecutor::make(context.get_executor(), "t", 1));
  const auto run = [&](auto operation) {
    return concurrency::testing::runToEnd(context, std::move(operation));
  };
  EXPECT_TRUE(run(store.accounts()).empty());
  EXPECT_TRUE(run(store.remove(domain::CIAccountID{qv::Uuid::random()})));

  const auto second = account(200), first = account(100), third = account(300);
  for (const auto& each : {second, first, third}) ASSERT_TRUE(run(store.save(each)));
  auto renamed = second;
  renamed.login = "bob";
  ASSERT_TRUE(run(store.save(renamed)));
  const auto junk = qv::Bytes::fromText("{\"id\":1}");
  platform::addOrUpdate(*items, "test.synced", "0F8FAD5B-D9CB-469F-A165-70867728950E", junk.span());
  EXPECT_EQ(run(store.accounts()), (std::vector{first, renamed, third}));
  EXPECT_EQ(items->accounts("test.synced")->size(), 4u);
  EXPECT_EQ(items->read("test.synced", tokenItemName(first.id)).data.reveal().size(),
            storedAccountJson(first).size());
  ASSERT_TRUE(run(store.remove(first.id)));
  EXPECT_EQ(run(store.accounts()), (std::vector{renamed, third}));
}

TEST(SyncedAccounts, StoredFormHasSortedKeysAndSeconds) {
  auto one = account(1'700'000'000);
  one.id = domain::CIAccountID{qv::Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e").value()};
  EXPECT_EQ(storedAccountJson(one),
            R"({"addedAt":1700000000.0,"apiRoot":"https://gitlab.example/api/v4","displayName":"",)"
            R"("id":{"rawValue":"0F8FAD5B-D9CB-469F-A165-70867728950E"},"kind":"gitlabCI","login":"ann"})");
}

TEST(SyncedAccounts, InMemory) {
  asio::io_context context;
  const auto a = account(2), b = account(1);
  InMemorySyncedAccounts store({a, b});
  const auto run = [&](auto operation) {
    return concurrency::testing::runToEnd(context, std::move(operation));
  };
  EXPECT_EQ(run(store.accounts()), (std::vector{b, a}));
  ASSERT_TRUE(run(store.remove(b.id)));
  EXPECT_EQ(run(store.accounts()), std::vector{a});
}

}  // namespace
}  // namespace qv::cicd
