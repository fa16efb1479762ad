// The owner's switches: stored keys, no-op changes, publication to subscribers and to sessions.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "AgentCore/AgentPermissionsRegistry.h"
#include "core/Coder.h"
#include "support/Harness.h"
#include "WireProtocol/ControlEvents.h"

namespace qv::agent {
namespace {

using concurrency::testing::drain;
using concurrency::testing::runToEnd;
using domain::AgentAbility;
using domain::AgentPermissions;

class RecordingSessions final : public EventBroadcasting {
 public:
  concurrency::Async<void> broadcast(qv::Bytes payload, wire::MessageType type) override {
    sent.emplace_back(std::move(payload), type);
    co_return;
  }
  std::vector<std::pair<qv::Bytes, wire::MessageType>> sent;
};

TEST(UserDefaultsPermissionsStorage, ReadsAbsentKeysAsOffAndWritesAllSeven) {
  auto defaults = std::make_shared<platform::InMemorySettingsStore>();
  defaults->set("permissions.enterSecrets", true);
  defaults->set("permissions.changeDatabases", std::string("yes"));
  UserDefaultsPermissionsStorage storage(defaults);
  EXPECT_EQ(storage.load(), AgentPermissions::none.setting(AgentAbility::enterSecrets, true));

  storage.save(AgentPermissions::none.setting(AgentAbility::previewLocalPorts, true));
  for (AgentAbility ability : qv::allCases<AgentAbility>()) {
    auto stored = defaults->boolean("permissions." + std::string(qv::rawValue(ability)));
    ASSERT_TRUE(stored) << qv::rawValue(ability);
    EXPECT_EQ(*stored, ability == AgentAbility::previewLocalPorts) << qv::rawValue(ability);
  }
}

struct SwitchesFixture : ::testing::Test {
  asio::io_context context;
  std::shared_ptr<platform::InMemorySettingsStore> defaults = std::make_shared<platform::InMemorySettingsStore>();
  std::shared_ptr<AgentPermissionsRegistry> registry = AgentPermissionsRegistry::make(
      context.get_executor(), std::make_shared<UserDefaultsPermissionsStorage>(defaults));
};

TEST_F(SwitchesFixture, ChangesAreStoredAndPublishedButRepeatsAreNot) {
  auto updates = registry->updates();
  auto on = runToEnd(context, registry->set(AgentAbility::manageProcesses, true));
  EXPECT_TRUE(on.allows(AgentAbility::manageProcesses));
  EXPECT_EQ(defaults->boolean("permissions.manageProcesses"), true);
  defaults->remove("permissions.manageProcesses");
  // The same switch again: nothing is saved and nothing published.
  runToEnd(context, registry->set(AgentAbility::manageProcesses, true));
  EXPECT_FALSE(defaults->boolean("permissions.manageProcesses"));
  runToEnd(context, registry->replace(AgentPermissions::all));
  EXPECT_EQ(runToEnd(context, registry->current()), AgentPermissions::all);

  EXPECT_EQ(runToEnd(context, updates.next()), std::optional(on));
  EXPECT_EQ(runToEnd(context, updates.next()), std::optional(AgentPermissions::all));
}

TEST_F(SwitchesFixture, ASlowSubscriberKeepsTheNewestEight) {
  auto updates = registry->updates();
  for (AgentAbility ability : qv::allCases<AgentAbility>()) runToEnd(context, registry->set(ability, true));
  for (AgentAbility ability : qv::allCases<AgentAbility>()) runToEnd(context, registry->set(ability, false));
  // Fourteen sets were published; the first six are gone, so the oldest kept is the one with all on.
  auto first = runToEnd(context, updates.next());
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, AgentPermissions::all);
}

TEST_F(SwitchesFixture, TheAnnouncerSendsEverySetToTheSessions) {
  auto sessions = std::make_shared<RecordingSessions>();
  auto announcer = AgentPermissionsAnnouncer::make(context.get_executor(), registry, sessions);
  runToEnd(context, announcer->start());
  drain(context);
  runToEnd(context, registry->set(AgentAbility::enterSecrets, true));
  drain(context);
  ASSERT_EQ(sessions->sent.size(), 1u);
  EXPECT_EQ(sessions->sent[0].second, wire::MessageType::agentPermissionsChanged);
  auto event = qv::decodeText<wire::AgentPermissionsChangedEvent>(sessions->sent[0].first.asText(), qv::CodingContext::wire());
  ASSERT_TRUE(event);
  EXPECT_EQ(event->permissions.size(), 7u);
  EXPECT_TRUE(event->permissions.at("enterSecrets"));
  EXPECT_FALSE(event->permissions.at("manageProcesses"));

  runToEnd(context, announcer->stop());
  drain(context);
  runToEnd(context, registry->set(AgentAbility::enterSecrets, false));
  drain(context);
  EXPECT_EQ(sessions->sent.size(), 1u);
}

}  // namespace
}  // namespace qv::agent
