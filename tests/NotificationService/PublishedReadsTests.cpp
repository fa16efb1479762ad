// What the publish path reads without a hop onto an actor's strand: the rules' and the push registry's
// published copies follow every change the moment its call returns, and a queued history record is seen
// by the next read.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "../support/Harness.h"
#include "../support/TemporaryFolder.h"
#include "NotificationService/EventHistory.h"
#include "NotificationService/NotificationRules.h"
#include "NotificationService/PushRegistry.h"
#include "NotificationTestSupport.h"

namespace qv::notifications {
namespace {

using namespace std::chrono_literals;
using concurrency::Async;
using concurrency::testing::runToEnd;
using domain::EventKindDiscriminator;
namespace Kind = domain::EventKindCase;

using testing::epoch;
const std::string terminal = "terminal:11111111-1111-1111-1111-111111111111";

domain::DomainEvent commandFinished() {
  return {domain::EventID(qv::Uuid::random()), Kind::commandFinished{0, std::nullopt}, epoch,
          domain::EventSubjectCase::terminalSession{*domain::terminalSessionIDFromObjectKey(terminal)},
          std::nullopt};
}

class StoredRules final : public NotificationRules::Storage {
 public:
  domain::NotificationSettings stored;
  Async<std::optional<domain::NotificationSettings>> load() override { co_return stored; }
  Async<void> save(domain::NotificationSettings settings) override {
    stored = std::move(settings);
    co_return;
  }
};

class StoredRecipients final : public PushRegistry::Storage {
 public:
  std::vector<PushRecipient> stored;
  Async<std::vector<PushRecipient>> load() override { co_return stored; }
  Async<void> save(std::vector<PushRecipient> recipients) override {
    stored = std::move(recipients);
    co_return;
  }
};

TEST(PublishedReads, RulesAnswerFromTheLoadedSettingsAndFollowEachChange) {
  asio::io_context context;
  auto storage = std::make_shared<StoredRules>();
  storage->stored.rules.push_back({domain::RuleID(qv::Uuid::random()),
                                   EventKindDiscriminator::commandFinished,
                                   {terminal},
                                   false,
                                   epoch});
  auto rules = NotificationRules::make(context.get_executor(), domain::NotificationSettings::empty, storage,
                                       *domain::Calendar::named("UTC"), nullptr, [] { return epoch; });
  EXPECT_EQ(rules->loadedEvaluator(), nullptr) << "nothing is published before the first load";
  EXPECT_TRUE(rules->needsActivityNote(terminal, epoch)) << "before the load only the strand can tell";
  EXPECT_FALSE(rules->needsActivityNote(std::nullopt, epoch));

  runToEnd(context, rules->loadIfNeeded());
  auto loaded = rules->loadedEvaluator();
  ASSERT_NE(loaded, nullptr);
  EXPECT_TRUE(std::holds_alternative<RuleDecisionCase::suppress>(loaded->decide(commandFinished(), epoch)));
  EXPECT_FALSE(rules->needsActivityNote(terminal, epoch + 23h));
  EXPECT_FALSE(rules->needsActivityNote("terminal:22222222-2222-2222-2222-222222222222", epoch + 48h))
      << "an object without rules has no stamp to write";
  EXPECT_TRUE(rules->needsActivityNote(terminal, epoch + 24h));

  runToEnd(context, rules->setRule(true, EventKindDiscriminator::commandFinished, terminal));
  EXPECT_TRUE(
      std::holds_alternative<RuleDecisionCase::deliver>(rules->loadedEvaluator()->decide(commandFinished(), epoch)));
  runToEnd(context, rules->noteActivity(terminal, epoch + 24h));
  EXPECT_FALSE(rules->needsActivityNote(terminal, epoch + 25h));
  EXPECT_EQ(rules->loadedEvaluator()->settings, runToEnd(context, rules->settings()));
}

TEST(PublishedReads, RecipientsLoadOnceThenFollowRegistrationsAndRemovals) {
  asio::io_context context;
  auto storage = std::make_shared<StoredRecipients>();
  auto stored = PushRecipient{domain::DeviceID{"tablet"}, "ab01", {}, contracts::DeviceClassDTO::fullClient, epoch,
                              std::nullopt, std::nullopt};
  storage->stored.push_back(stored);
  auto registry = PushRegistry::make(context.get_executor(), {}, storage);
  EXPECT_EQ(runToEnd(context, registry->loadedRecipients()), std::vector{stored});

  auto phone = stored;
  phone.device = domain::DeviceID{"phone"};
  phone.registeredAt = epoch + 1s;
  runToEnd(context, registry->registerRecipient(phone));
  EXPECT_EQ(runToEnd(context, registry->loadedRecipients()), (std::vector{stored, phone}));
  runToEnd(context, registry->remove(stored.device));
  EXPECT_EQ(runToEnd(context, registry->loadedRecipients()), std::vector{phone});
}

TEST(PublishedReads, AQueuedHistoryRecordIsSeenByTheNextRead) {
  asio::io_context context;
  qv::test::TemporaryFolder folder;
  auto history = EventHistory::make(
      context.get_executor(),
      JsonDocumentFile::make(folder.path() / "event-history.json",
                             concurrency::BlockingIOExecutor::make(context.get_executor(), "test.history", 1)));
  const auto event = commandFinished();
  history->recordInOrder(event);
  const auto entries = runToEnd(context, history->allEntries());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries.front().id, event.id.rawValue);
}

}  // namespace
}  // namespace qv::notifications
