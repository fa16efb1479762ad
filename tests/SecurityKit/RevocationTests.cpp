// The device tree and revocation with its depth-first cascade.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "SecurityKit/DeviceTree.h"
#include "SecurityKit/RevocationCoordinator.h"
#include "SecurityTesting.h"
#include "support/Harness.h"

namespace qv::security {
namespace {

using namespace testing;
using Kind = SecurityEvent::Kind;
using Outcome = SecurityEvent::Outcome;

TrustedDevice record(std::string id, double pairedAt, std::optional<std::string> issuer = std::nullopt,
                     bool revoked = false) {
  TrustedDevice device;
  device.id = DeviceID{std::move(id)};
  device.pairedAt = seconds(pairedAt);
  if (issuer) device.delegatedBy = DeviceID{*issuer};
  device.isRevoked = revoked;
  return device;
}

std::vector<std::string> ids(const std::vector<TrustedDevice>& devices) {
  std::vector<std::string> out;
  for (const auto& device : devices) out.push_back(device.id.rawValue);
  return out;
}

TEST(DeviceTree, Branches) {
  EXPECT_TRUE(DeviceTree::build({}).empty());
  const std::vector<TrustedDevice> devices = {
      record("NEWER", 20), record("OLDER", 10), record("WATCH", 30, "OLDER"), record("RING", 40, "WATCH"),
      record("ORPHAN", 5, "GONE"), record("OLD-WATCH", 25, "OLDER", true),
  };
  const auto branches = DeviceTree::build(devices);
  ASSERT_EQ(branches.size(), 3u);
  EXPECT_EQ(branches[0].device.id.rawValue, "ORPHAN");
  EXPECT_TRUE(branches[0].delegates.empty());
  EXPECT_EQ(branches[1].device.id.rawValue, "OLDER");
  EXPECT_EQ(ids(branches[1].delegates), (std::vector<std::string>{"OLD-WATCH", "WATCH"}));
  EXPECT_EQ(branches[2].device.id.rawValue, "NEWER");
  EXPECT_EQ(ids(DeviceTree::cascade(DeviceID{"OLDER"}, devices)), std::vector<std::string>{"WATCH"});
}

class RecordingSessions final : public SessionTerminating {
 public:
  std::vector<std::string>& log;
  explicit RecordingSessions(std::vector<std::string>& into) : log(into) {}
  concurrency::Async<void> terminateSessions(DeviceID device) override {
    log.push_back("end " + device.rawValue);
    co_return;
  }
};

class RecordingForgetting final : public DeviceForgetting {
 public:
  std::vector<std::string>& log;
  explicit RecordingForgetting(std::vector<std::string>& into) : log(into) {}
  concurrency::Async<void> forget(DeviceID device) override {
    log.push_back("forget " + device.rawValue);
    co_return;
  }
};

struct RevocationTest : ::testing::Test {
  asio::io_context context;  // first, so that it outlives the executors made on it
  TestClock clock;
  std::shared_ptr<platform::InMemorySecretItems> items = std::make_shared<platform::InMemorySecretItems>();
  std::shared_ptr<TrustStore> trustStore =
      std::make_shared<TrustStore>(std::make_shared<KeychainTrustStorage>(items, "svc", "trusted-devices"), clock.wall());
  std::shared_ptr<InMemoryAuditStorage> audit = std::make_shared<InMemoryAuditStorage>();
  std::vector<std::string> steps;
  std::shared_ptr<RevocationCoordinator> coordinator = RevocationCoordinator::make(
      trustStore, std::make_shared<SecurityAuditLog>(audit, 5000, nullptr, clock.wall()),
      std::make_shared<RecordingSessions>(steps), {std::make_shared<RecordingForgetting>(steps)});

  std::expected<void, TrustStorageFailure> revoke(const std::string& id, RevocationCoordinator::Initiator initiator) {
    return concurrency::testing::runToEnd(context, coordinator->revoke(DeviceID{id}, initiator));
  }
  std::vector<std::pair<Kind, std::string>> events() const {
    std::vector<std::pair<Kind, std::string>> out;
    for (const auto& event : audit->all()) out.emplace_back(event.kind, event.deviceID->rawValue);
    return out;
  }
};

TEST_F(RevocationTest, CascadesDepthFirst) {
  for (const auto& device : {record("A", 1), record("B", 2, "A"), record("C", 3, "A"), record("D", 4, "B"),
                             record("E", 5, "C", true)})
    ASSERT_TRUE(trustStore->store(device));
  ASSERT_TRUE(trustStore->revoke(DeviceID{"E"}));
  audit = std::make_shared<InMemoryAuditStorage>();
  coordinator = RevocationCoordinator::make(trustStore, std::make_shared<SecurityAuditLog>(audit, 5000, nullptr, clock.wall()),
                                            std::make_shared<RecordingSessions>(steps),
                                            {std::make_shared<RecordingForgetting>(steps)});

  ASSERT_TRUE(revoke("A", RevocationCoordinator::Initiator::device));
  EXPECT_EQ(events(), (std::vector<std::pair<Kind, std::string>>{
                          {Kind::deviceLeft, "A"}, {Kind::deviceRevoked, "B"}, {Kind::deviceRevoked, "D"},
                          {Kind::deviceRevoked, "C"}}));
  EXPECT_EQ(steps, (std::vector<std::string>{"end A", "forget A", "end B", "forget B", "end D", "forget D", "end C",
                                             "forget C"}));
  for (const auto* id : {"A", "B", "C", "D", "E"}) EXPECT_TRUE(coordinator->isRevoked(DeviceID{id})) << id;
  EXPECT_TRUE(coordinator->delegates(DeviceID{"A"}).empty());
  EXPECT_FALSE(coordinator->isRevoked(DeviceID{"UNKNOWN"}));

  // Revoking again still ends sessions and records, with nothing left to cascade to.
  steps.clear();
  ASSERT_TRUE(revoke("A", RevocationCoordinator::Initiator::mac));
  EXPECT_EQ(steps, (std::vector<std::string>{"end A", "forget A"}));
  EXPECT_EQ(audit->all().back().outcome, Outcome::succeeded);
}

TEST_F(RevocationTest, DiskWorkCanRunOnTheBlockingExecutor) {
  for (const auto& device : {record("A", 1), record("B", 2, "A")}) ASSERT_TRUE(trustStore->store(device));
  coordinator = RevocationCoordinator::make(
      trustStore, std::make_shared<SecurityAuditLog>(audit, 5000, nullptr, clock.wall()),
      std::make_shared<RecordingSessions>(steps), {}, concurrency::BlockingIOExecutor::make(context.get_executor(),
                                                                                             "quorvantel.revocation-test", 2));
  ASSERT_TRUE(revoke("A", RevocationCoordinator::Initiator::mac));
  EXPECT_EQ(steps, (std::vector<std::string>{"end A", "end B"}));
  EXPECT_TRUE(coordinator->isRevoked(DeviceID{"B"}));
}

TEST_F(RevocationTest, AnUnreadableStoreStillEndsEverything) {
  items->failWith(-25308);
  const auto result = revoke("A", RevocationCoordinator::Initiator::mac);
  EXPECT_EQ(result.error(), TrustStorageFailure::keychain(-25308));
  EXPECT_EQ(steps, (std::vector<std::string>{"end A", "forget A"}));
  ASSERT_EQ(audit->all().size(), 1u);
  EXPECT_EQ(audit->all()[0].outcome, Outcome::failed);
  EXPECT_TRUE(coordinator->delegates(DeviceID{"A"}).empty());
  EXPECT_FALSE(coordinator->isRevoked(DeviceID{"A"}));
}

}  // namespace
}  // namespace qv::security
