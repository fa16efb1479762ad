// Security events, their JSON form, and the audit log's file, trimming and observer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "SecurityKit/SecurityAuditLog.h"
#include "SecurityTesting.h"
#include "core/Coder.h"
#include "platform/datafolder/DataFolder.h"
#include "support/TemporaryFolder.h"

namespace qv::security {
namespace {

using namespace testing;
using Kind = SecurityEvent::Kind;
using Outcome = SecurityEvent::Outcome;

TEST(SecurityEvent, KindsAndOutcomesArePinned) {
  const std::vector<std::string_view> kinds = {
      "pairingStarted", "pairingCompleted", "pairingRejected", "fingerprintMismatch", "invitationExpired",
      "invitationReused", "deviceRevoked", "deviceLeft", "authenticationFailed", "delegationAccepted",
      "delegationRejected", "workspaceAdded", "workspaceRemoved", "managedProcessDefined", "managedProcessChanged",
      "managedProcessRemoved", "rendezvousEndpointsChanged", "abilityEnabled", "abilityDisabled",
      "locationRequirementEnabled", "locationRequirementDisabled", "databaseConnectionSaved",
      "databaseConnectionRemoved", "databaseChangesAllowed", "databaseChangesForbidden"};
  ASSERT_EQ(qv::caseCount<Kind>(), kinds.size());
  for (std::size_t index = 0; index < kinds.size(); ++index)
    EXPECT_EQ(qv::rawValue(static_cast<Kind>(index)), kinds[index]);
  EXPECT_EQ(qv::rawValue(Outcome::denied), "denied");
  EXPECT_FALSE(qv::fromRaw<Kind>("PairingStarted"));
}

TEST(SecurityEvent, JsonForm) {
  SecurityEvent event;
  event.id = *qv::Uuid::parse("9b2d6f7e-1c3a-4e5f-8a7b-0c1d2e3f4a5b");
  event.kind = Kind::authenticationFailed;
  event.outcome = Outcome::denied;
  event.occurredAt = seconds(1700000000.5);
  const auto json = *qv::encode(event, qv::CodingContext::seconds());
  EXPECT_EQ(json.dump(),
            R"({"id":"9B2D6F7E-1C3A-4E5F-8A7B-0C1D2E3F4A5B","kind":"authenticationFailed","outcome":"denied","occurredAt":1700000000.5})");

  domain::RendezvousEndpoint node;
  node.host = "node.example";
  node.port = 7443;
  node.roles = {domain::RendezvousRole::signaling, domain::RendezvousRole::relay};
  node.keyFingerprint = qv::Bytes(std::vector<std::uint8_t>(32, 1));
  auto unpinned = node;
  unpinned.keyFingerprint.reset();
  const auto digest = RendezvousEndpointsDigest::of({{node, unpinned}});
  EXPECT_EQ(digest.entries[0].roles, (std::vector<std::string>{"relay", "signaling"}));
  EXPECT_TRUE(digest.entries[0].isPinned);
  EXPECT_FALSE(digest.entries[1].isPinned);
  EXPECT_NE(digest, RendezvousEndpointsDigest::of({{unpinned, node}}));

  event.deviceID = DeviceID{"ABC"};
  event.fingerprintDigest = qv::Bytes{1, 2, 3};
  event.endpointsAfter = digest;
  event.ability = "enterSecrets";
  const auto text = *qv::encodeText(event, qv::CodingContext::seconds());
  EXPECT_EQ(*qv::decodeText<SecurityEvent>(text, qv::CodingContext::seconds()), event);
  auto lowerKind = *qv::parseJson(text);
  lowerKind["kind"] = "AuthenticationFailed";
  EXPECT_FALSE(qv::decode<SecurityEvent>(lowerKind, qv::CodingContext::seconds()));
}

class RecordingObserver final : public SecurityEventObserving {
 public:
  std::vector<SecurityEvent> events;
  void observed(const SecurityEvent& event) override { events.push_back(event); }
};

// Counts trims and can refuse appends, around a storage in memory.
class ScriptedStorage final : public AuditStorage {
 public:
  InMemoryAuditStorage inner;
  int trims = 0;
  bool failAppends = false;
  std::expected<void, AuditStorageFailure> append(const SecurityEvent& event) override {
    if (failAppends) return std::unexpected(AuditStorageFailure{AuditStorageFailure::Kind::writeFailed, 28});
    return inner.append(event);
  }
  std::vector<SecurityEvent> load(std::int64_t limit) override { return inner.load(limit); }
  std::expected<void, AuditStorageFailure> trim(std::int64_t keeping) override {
    ++trims;
    return inner.trim(keeping);
  }
};

TEST(SecurityAuditLog, TrimsEveryTenthOfItsCapacity) {
  TestClock clock;
  auto storage = std::make_shared<ScriptedStorage>();
  auto observer = std::make_shared<RecordingObserver>();
  SecurityAuditLog log(storage, 50, observer, clock.wall());
  for (int index = 0; index < 4; ++index) ASSERT_TRUE(log.record(Kind::deviceRevoked, Outcome::succeeded));
  EXPECT_EQ(storage->trims, 0);
  ASSERT_TRUE(log.record(Kind::deviceRevoked, Outcome::succeeded));
  EXPECT_EQ(storage->trims, 1);
  EXPECT_EQ(observer->events.size(), 5u);
  EXPECT_EQ(observer->events.back().occurredAt, clock.now());
  EXPECT_NE(observer->events[0].id, observer->events[1].id);

  // A failed append tells nobody and does not count toward the next trim.
  storage->failAppends = true;
  EXPECT_FALSE(log.record(Kind::deviceRevoked, Outcome::succeeded));
  storage->failAppends = false;
  for (int index = 0; index < 4; ++index) ASSERT_TRUE(log.record(Kind::deviceRevoked, Outcome::succeeded));
  EXPECT_EQ(storage->trims, 1);
  EXPECT_EQ(observer->events.size(), 9u);

  SecurityAuditLog small(storage, 5, nullptr, clock.wall());
  ASSERT_TRUE(small.recordAbilityChange("enterSecrets", false));
  ASSERT_TRUE(small.recordLocationRequirementChange(true));
  EXPECT_EQ(storage->trims, 3);
  const auto recent = small.recentEvents(2);
  ASSERT_EQ(recent.size(), 2u);
  EXPECT_EQ(recent[0].kind, Kind::abilityDisabled);
  EXPECT_EQ(recent[0].ability, "enterSecrets");
  EXPECT_FALSE(recent[0].deviceID);
  EXPECT_EQ(recent[1].kind, Kind::locationRequirementEnabled);
}

TEST(FileAuditStorage, AppendsLoadsAndTrims) {
  qv::test::TemporaryFolder folder;
  const auto file = folder.path() / "missing" / "security-log.jsonl";
  TestClock clock;
  auto storage = std::make_shared<FileAuditStorage>(file);
  SecurityAuditLog log(storage, 1000, nullptr, clock.wall());
  for (int index = 0; index < 10; ++index) {
    ASSERT_TRUE(log.recordDatabaseConnection(Kind::databaseConnectionSaved, "db" + std::to_string(index)));
    clock.advance(std::chrono::seconds(1));
  }
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_TRUE(storage->load(0).empty());
  EXPECT_TRUE(storage->load(-3).empty());
  EXPECT_EQ(storage->load(100).size(), 10u);
  const auto lastTwo = storage->load(2);
  EXPECT_EQ(lastTwo[0].subject, "db8");
  EXPECT_EQ(lastTwo[1].subject, "db9");

  const auto before = *platform::posix::readWholeFile(file);
  ASSERT_TRUE(storage->trim(10));
  EXPECT_EQ(*platform::posix::readWholeFile(file), before);

  // A damaged middle line and a missing final line feed: the rest still loads, the next trim drops it.
  std::string text = before;
  const auto firstBreak = text.find('\n');
  text.insert(firstBreak + 1, "{not json\n\n{\"id\":\"9B2D6F7E-1C3A-4E5F-8A7B-0C1D2E3F4A5B\",\"kind\":\"tv\",\"outcome\":\"denied\",\"occurredAt\":1}\n");
  text.pop_back();
  ASSERT_TRUE(platform::writeFileAtomically(file, std::string_view(text)));
  const auto loaded = storage->load(100);
  ASSERT_EQ(loaded.size(), 10u);
  EXPECT_EQ(loaded.back().subject, "db9");
  ASSERT_TRUE(storage->trim(9));
  const auto trimmed = *platform::posix::readWholeFile(file);
  EXPECT_EQ(trimmed.find("not json"), std::string::npos);
  EXPECT_EQ(storage->load(100).size(), 9u);
  EXPECT_EQ(storage->load(100).front().subject, "db1");
  ASSERT_TRUE(storage->trim(0));
  EXPECT_EQ(*platform::posix::readWholeFile(file), "");
}

TEST(FileAuditStorage, KeepsItsCapacityAcrossManyRecords) {
  qv::test::TemporaryFolder folder;
  const auto file = folder.path() / "security-log.jsonl";
  auto storage = std::make_shared<FileAuditStorage>(file);
  TestClock clock;
  SecurityAuditLog log(storage, 20, nullptr, clock.wall());
  for (int index = 0; index < 57; ++index) ASSERT_TRUE(log.record(Kind::authenticationFailed, Outcome::denied));
  // Trimmed at every second record: never more than capacity + threshold - 1 events.
  EXPECT_EQ(storage->load(1000).size(), 21u);
  ASSERT_TRUE(log.record(Kind::authenticationFailed, Outcome::denied));
  EXPECT_EQ(storage->load(1000).size(), 20u);
}

}  // namespace
}  // namespace qv::security
