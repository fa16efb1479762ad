// The stores are shared by the agent's threads: changes from several threads at once all land, and
// audit lines never interleave.
#include <gtest/gtest.h>

#include <thread>

#include "SecurityKit/SecurityAuditLog.h"
#include "SecurityKit/TrustStore.h"
#include "SecurityTesting.h"
#include "support/TemporaryFolder.h"

namespace qv::security {
namespace {

using namespace testing;

constexpr int threadCount = 4;
constexpr int rounds = 25;

TEST(ConcurrentUse, TrustStoreKeepsEveryDevice) {
  TestClock clock;
  auto storage = std::make_shared<KeychainTrustStorage>(std::make_shared<platform::InMemorySecretItems>(), "s", "t");
  TrustStore store(storage, clock.wall());
  std::vector<std::thread> threads;
  for (int thread = 0; thread < threadCount; ++thread) {
    threads.emplace_back([&store, thread] {
      for (int round = 0; round < rounds; ++round) {
        TrustedDevice device;
        device.id = DeviceID{"T" + std::to_string(thread) + "-" + std::to_string(round)};
        ASSERT_TRUE(store.store(device));
        ASSERT_TRUE(store.markSeen(device.id));
        ASSERT_TRUE(store.device(device.id));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(store.allDevices()->size(), static_cast<std::size_t>(threadCount * rounds));
  EXPECT_EQ(storage->load()->size(), static_cast<std::size_t>(threadCount * rounds));
}

TEST(ConcurrentUse, AuditLinesNeverInterleave) {
  qv::test::TemporaryFolder folder;
  TestClock clock;
  auto storage = std::make_shared<FileAuditStorage>(folder.path() / "security-log.jsonl");
  SecurityAuditLog log(storage, 1000, nullptr, clock.wall());
  std::vector<std::thread> threads;
  for (int thread = 0; thread < threadCount; ++thread) {
    threads.emplace_back([&log, thread] {
      for (int round = 0; round < rounds; ++round)
        ASSERT_TRUE(log.recordDatabaseConnection(SecurityEvent::Kind::databaseConnectionSaved,
                                                 std::string(200, static_cast<char>('a' + thread))));
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(storage->load(1000).size(), static_cast<std::size_t>(threadCount * rounds));
}

}  // namespace
}  // namespace qv::security
