// Rule decisions and quiet hours as tables; the rules actor's load, updates, stamps, retiring and sweep.
#include "NotificationService/NotificationRules.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <map>

#include "../support/Harness.h"
#include "LoadGate.h"
#include "NotificationTestSupport.h"

namespace qv::notifications {
namespace {

using namespace std::chrono_literals;
using concurrency::Async;
using concurrency::testing::runToEnd;
using domain::EventKindDiscriminator;
using domain::NotificationRule;
using domain::NotificationSettings;
namespace Kind = domain::EventKindCase;

using testing::epoch;
using testing::event;

// 2023-11-14 in UTC at the given hour and minute.
qv::Timestamp at(int hour, int minute) {
  const auto midnight = qv::timestampFromMicroseconds(1'699'920'000'000'000);
  return midnight + std::chrono::hours(hour) + std::chrono::minutes(minute);
}

const std::string terminalA = "terminal:11111111-1111-1111-1111-111111111111";
const std::string terminalB = "terminal:22222222-2222-2222-2222-222222222222";

domain::DomainEvent commandIn(const std::string& key) {
  return event(Kind::commandFinished{},
               domain::EventSubjectCase::terminalSession{*domain::terminalSessionIDFromObjectKey(key)});
}

NotificationRule rule(EventKindDiscriminator kind, bool enabled,
                      std::optional<std::string> key = std::nullopt,
                      std::optional<qv::Timestamp> stamp = std::nullopt) {
  return {domain::RuleID(qv::Uuid::random()), kind, {std::move(key)}, enabled, stamp};
}

RuleEvaluator evaluator(std::vector<NotificationRule> rules,
                        std::optional<domain::QuietHours> quiet = std::nullopt) {
  return {{std::move(rules), quiet}, *domain::Calendar::named("UTC")};
}

RuleDecision suppressed(SuppressionReason reason) {
  return RuleDecisionCase::suppress{reason};
}
const RuleDecision deliver = RuleDecisionCase::deliver{};

TEST(RuleEvaluator, DecidesByObjectRuleThenKindWideRuleThenDefault) {
  const auto offForAll = rule(EventKindDiscriminator::commandFinished, false);
  const auto onForA = rule(EventKindDiscriminator::commandFinished, true, terminalA);
  const auto secondKindWide = rule(EventKindDiscriminator::commandFinished, true);
  const auto offNewDevices = rule(EventKindDiscriminator::newDevicePaired, false);
  const auto transfersOn = rule(EventKindDiscriminator::transferCompleted, true);
  const domain::QuietHours always{0, 1439};

  struct Case {
    const char* name;
    RuleEvaluator evaluator;
    domain::DomainEvent event;
    RuleDecision expected;
  };
  const Case cases[] = {
      {"empty settings deliver", evaluator({}), commandIn(terminalA), deliver},
      {"transfers are off by default", evaluator({}), event(Kind::transferCompleted{}),
       suppressed(SuppressionReasonCase::disabledByDefault{EventKindDiscriminator::transferCompleted})},
      {"an enabled rule turns transfers on", evaluator({transfersOn}), event(Kind::transferCompleted{}),
       deliver},
      {"object rule listed after the kind-wide one wins", evaluator({offForAll, onForA}),
       commandIn(terminalA), deliver},
      {"other objects follow the kind-wide rule", evaluator({offForAll, onForA}), commandIn(terminalB),
       suppressed(SuppressionReasonCase::disabledByRule{offForAll.id})},
      {"the first of two kind-wide rules decides", evaluator({offForAll, secondKindWide}),
       commandIn(terminalB), suppressed(SuppressionReasonCase::disabledByRule{offForAll.id})},
      {"a subject without a key matches no object rule", evaluator({onForA, offForAll}),
       event(Kind::commandFinished{}), suppressed(SuppressionReasonCase::disabledByRule{offForAll.id})},
      {"an enabled rule does not lift quiet hours", evaluator({onForA}, always), commandIn(terminalA),
       suppressed(SuppressionReasonCase::quietHours{})},
      {"new devices pass a disabled rule and quiet hours", evaluator({offNewDevices}, always),
       event(Kind::newDevicePaired{}), deliver},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.evaluator.decide(c.event, at(12, 0)), c.expected) << c.name;
  }
}

TEST(RuleEvaluator, QuietHoursInTheCalendarsZone) {
  struct Case {
    std::int64_t start, end;
    int hour, minute;
    bool quiet;
  };
  const Case cases[] = {
      {1320, 420, 23, 30, true},  {1320, 420, 6, 59, true},  {1320, 420, 7, 0, false},
      {1320, 420, 21, 59, false}, {1320, 420, 22, 0, true},  {540, 1020, 9, 0, true},
      {540, 1020, 17, 0, false},  {540, 1020, 8, 59, false}, {600, 600, 10, 0, false},
      {0, 0, 0, 0, false},
  };
  for (const auto& c : cases) {
    const auto decision =
        evaluator({}, domain::QuietHours{c.start, c.end}).decide(commandIn(terminalA), at(c.hour, c.minute));
    EXPECT_EQ(decision == suppressed(SuppressionReasonCase::quietHours{}), c.quiet)
        << c.start << "-" << c.end << " at " << c.hour << ":" << c.minute;
  }
  // The same instant is 23:30 in Berlin (winter, UTC+1) and so quiet there only.
  RuleEvaluator berlin{{{}, domain::QuietHours{1380, 60}}, *domain::Calendar::named("Europe/Berlin")};
  EXPECT_EQ(berlin.decide(commandIn(terminalA), at(22, 30)), suppressed(SuppressionReasonCase::quietHours{}));
  EXPECT_EQ(evaluator({}, domain::QuietHours{1380, 60}).decide(commandIn(terminalA), at(22, 30)), deliver);
}

// A storage that records saves and can hold its first load until the test lets it go.
class RecordingStorage final : public NotificationRules::Storage {
 public:
  std::optional<NotificationSettings> stored;
  std::vector<NotificationSettings> saves;
  std::int64_t loads = 0;
  testing::LoadGate gate;

  Async<std::optional<NotificationSettings>> load() override {
    ++loads;
    co_await gate.pass();
    co_return stored;
  }
  Async<void> save(NotificationSettings settings) override {
    saves.push_back(std::move(settings));
    co_return;
  }
};

class ScriptedPresence final : public ObjectPresenceChecking {
 public:
  std::map<std::string, ObjectPresence> answers;
  Async<ObjectPresence> presence(std::string objectKey) const override {
    auto found = answers.find(objectKey);
    co_return found == answers.end() ? ObjectPresence::unknown : found->second;
  }
};

class NotificationRulesTest : public ::testing::Test {
 protected:
  NotificationRulesTest() {
    rules_ =
        NotificationRules::make(context_.get_executor(), NotificationSettings::empty, storage_,
                                *domain::Calendar::named("UTC"), presence_, [this] { return clock_.now(); });
  }
  template <class T>
  T run(Async<T> operation) {
    return runToEnd(context_, std::move(operation));
  }
  NotificationSettings settings() { return run(rules_->settings()); }

  asio::io_context context_;
  qv::ManualClock clock_{epoch};
  std::shared_ptr<RecordingStorage> storage_ = std::make_shared<RecordingStorage>();
  std::shared_ptr<ScriptedPresence> presence_ = std::make_shared<ScriptedPresence>();
  std::shared_ptr<NotificationRules> rules_;
};

TEST_F(NotificationRulesTest, UpdateNormalisesDropsGoneAndRetiredAndCarriesStamps) {
  const auto stamped = rule(EventKindDiscriminator::commandFinished, true, terminalA, epoch - 5h);
  storage_->stored = NotificationSettings{{stamped}, std::nullopt};
  run(rules_->loadIfNeeded());
  presence_->answers[terminalB] = ObjectPresence::gone;
  clock_.advance(1h);

  auto resent = stamped;
  resent.id = domain::RuleID(qv::Uuid::random());
  resent.lastActivityAt.reset();
  const auto fresh = rule(EventKindDiscriminator::buildFinished, false);
  run(rules_->update(
      NotificationSettings{{rule(EventKindDiscriminator::newDevicePaired, false),
                            rule(EventKindDiscriminator::newDevicePaired, true, terminalA), resent,
                            rule(EventKindDiscriminator::commandFinished, true, terminalB), fresh},
                           domain::QuietHours{1, 2}}));

  const auto now = settings();
  ASSERT_EQ(now.rules.size(), 2u);
  EXPECT_EQ(now.rules[0].id, resent.id);
  EXPECT_EQ(now.rules[0].lastActivityAt, epoch - 5h) << "carried by kind and subject, not by id";
  EXPECT_EQ(now.rules[1].id, fresh.id);
  EXPECT_EQ(now.rules[1].lastActivityAt, epoch + 1h);
  EXPECT_EQ(now.quietHours, (domain::QuietHours{1, 2}));
  ASSERT_EQ(storage_->saves.size(), 1u);
  EXPECT_EQ(storage_->saves.back(), now);

  // A retired rule sent back from an old copy stays retired.
  EXPECT_EQ(run(rules_->retire(terminalA)), 1);
  run(rules_->update(now));
  ASSERT_EQ(settings().rules.size(), 1u);
  EXPECT_EQ(settings().rules[0].id, fresh.id);
}

TEST_F(NotificationRulesTest, SwitchesReplaceRulesOfTheirKindAndSubject) {
  run(rules_->setRule(false, EventKindDiscriminator::commandFinished));
  run(rules_->setRule(true, EventKindDiscriminator::commandFinished, terminalA));
  run(rules_->setRule(true, EventKindDiscriminator::commandFinished));
  run(rules_->setRule(false, EventKindDiscriminator::newDevicePaired));
  run(rules_->setQuietHours(domain::QuietHours{1320, 420}));
  const auto now = settings();
  ASSERT_EQ(now.rules.size(), 2u);
  EXPECT_EQ(now.rules[0].subject.objectKey, terminalA);
  EXPECT_TRUE(now.rules[1].isEnabled);
  EXPECT_FALSE(now.rules[1].subject.objectKey);
  EXPECT_EQ(now.quietHours, (domain::QuietHours{1320, 420}));
  EXPECT_EQ(storage_->loads, 1);

  presence_->answers[terminalB] = ObjectPresence::gone;
  run(rules_->setRule(true, EventKindDiscriminator::commandFinished, terminalB));
  EXPECT_EQ(settings().rules.size(), 2u) << "a rule for a gone object is not kept";
}

TEST_F(NotificationRulesTest, ChangesWaitForTheFirstLoadAndApplyOnTopOfIt) {
  const auto stored = rule(EventKindDiscriminator::buildFinished, false);
  storage_->stored = NotificationSettings{{stored}, std::nullopt};
  storage_->gate.hold = true;
  auto loading = concurrency::testing::start(context_, rules_->loadIfNeeded());
  auto switching =
      concurrency::testing::start(context_, rules_->setRule(false, EventKindDiscriminator::commandFinished));
  concurrency::testing::drain(context_);
  ASSERT_TRUE(storage_->gate.held);
  EXPECT_FALSE(switching->done());
  storage_->gate.held->resume();
  concurrency::testing::drain(context_);
  ASSERT_TRUE(loading->done());
  ASSERT_TRUE(switching->done());
  const auto now = settings();
  ASSERT_EQ(now.rules.size(), 2u);
  EXPECT_EQ(now.rules[0].id, stored.id);
  EXPECT_EQ(storage_->loads, 1);
}

TEST_F(NotificationRulesTest, ActivityIsStampedAtMostOnceADayPerObject) {
  run(rules_->setRule(true, EventKindDiscriminator::commandFinished, terminalA));
  const auto saves = storage_->saves.size();
  run(rules_->noteActivity(std::nullopt, epoch + 2h));
  run(rules_->noteActivity(terminalA, epoch + 23h));
  EXPECT_EQ(storage_->saves.size(), saves);
  run(rules_->noteActivity(terminalA, epoch + 24h));
  EXPECT_EQ(storage_->saves.size(), saves + 1);
  EXPECT_EQ(settings().rules[0].lastActivityAt, epoch + 24h);
  run(rules_->noteActivity(terminalA, epoch + 25h));
  EXPECT_EQ(storage_->saves.size(), saves + 1);
}

TEST_F(NotificationRulesTest, RetiringTakesObjectRulesOnlyAndKeepsTheNewest256Ids) {
  storage_->stored =
      NotificationSettings{{rule(EventKindDiscriminator::commandFinished, true, terminalA),
                            rule(EventKindDiscriminator::commandFinished, true),
                            rule(EventKindDiscriminator::terminalAwaitingAnswer, false, terminalA),
                            rule(EventKindDiscriminator::buildFinished, true, terminalA)},
                           std::nullopt};
  const auto original = storage_->stored->rules;
  EXPECT_EQ(run(rules_->retire(std::set<std::string>{})), 0);
  EXPECT_EQ(storage_->loads, 0) << "an empty set does not load";
  EXPECT_EQ(run(rules_->retire(terminalB)), 0);
  EXPECT_TRUE(storage_->saves.empty());
  EXPECT_EQ(run(rules_->retire(terminalA)), 3);
  EXPECT_EQ(storage_->saves.size(), 1u);
  EXPECT_EQ(settings().rules, std::vector<NotificationRule>{original[1]});
  EXPECT_EQ(run(rules_->retiredIDs()),
            (std::vector<domain::RuleID>{original[0].id, original[2].id, original[3].id}));

  std::vector<domain::RuleID> all;
  for (int index = 0; index < 300; ++index) {
    const auto key = "process:" + qv::Uuid::random().text();
    run(rules_->setRule(true, EventKindDiscriminator::managedProcessCrashed, key));
    all.push_back(settings().rules.back().id);
    run(rules_->retire(key));
  }
  const auto retired = run(rules_->retiredIDs());
  EXPECT_EQ(retired, std::vector<domain::RuleID>(all.end() - 256, all.end()));
}

TEST_F(NotificationRulesTest, SweepRetiresGoneAndLongSilentUnknownObjects) {
  const std::string transfer = "transfer:33333333-3333-3333-3333-333333333333";
  const std::string device = "device:phone";
  const std::string pipeline = "pipeline:x";
  storage_->stored =
      NotificationSettings{{rule(EventKindDiscriminator::commandFinished, true, terminalA, epoch - 400h),
                            rule(EventKindDiscriminator::commandFinished, true, terminalB, epoch - 2000h),
                            rule(EventKindDiscriminator::transferCompleted, true, transfer, epoch - 29 * 24h),
                            rule(EventKindDiscriminator::transferCompleted, true, device, epoch - 30 * 24h),
                            rule(EventKindDiscriminator::buildFinished, true, pipeline),
                            rule(EventKindDiscriminator::buildFinished, true)},
                           std::nullopt};
  presence_->answers[terminalA] = ObjectPresence::gone;
  presence_->answers[terminalB] = ObjectPresence::present;
  EXPECT_EQ(run(rules_->sweep()), 2);
  const auto now = settings();
  ASSERT_EQ(now.rules.size(), 4u);
  EXPECT_EQ(now.rules[0].subject.objectKey, terminalB);
  EXPECT_EQ(now.rules[1].subject.objectKey, transfer);
  EXPECT_EQ(now.rules[2].lastActivityAt, epoch) << "stamped before the test reads it";

  const auto saves = storage_->saves.size();
  EXPECT_EQ(run(rules_->sweep()), 0);
  EXPECT_EQ(storage_->saves.size(), saves) << "nothing to stamp or retire writes nothing";
}

}  // namespace
}  // namespace qv::notifications
