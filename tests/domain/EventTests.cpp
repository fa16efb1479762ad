// Domain events, their kind names and subject keys, and the notification rules matched against them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>

#include "DomainTestSupport.h"
#include "core/Coder.h"
#include "domain/DomainEvent.h"
#include "domain/NotificationRule.h"

namespace qv::domain {
namespace {

using test::uuid;
const std::string upperUuid = "0F8FAD5B-D9CB-469F-A165-70867728950E";
const std::string lowerUuid = "0f8fad5b-d9cb-469f-a165-70867728950e";

TEST(EventKind, EveryKindHasTheDiscriminatorOfItsName) {
  using namespace EventKindCase;
  const EventKind kinds[] = {commandFinished{0, std::nullopt}, managedProcessCrashed{}, aiSessionAwaitingInput{},
                             aiSessionFinished{},          transferCompleted{},     newDevicePaired{},
                             approvalResolved{},           terminalAwaitingAnswer{}, buildFinished{}};
  const auto names = qv::allCases<EventKindDiscriminator>();
  ASSERT_EQ(names.size(), 10u);
  EXPECT_EQ(names.back(), EventKindDiscriminator::unknown);
  for (std::size_t index = 0; index < std::size(kinds); ++index)
    EXPECT_EQ(discriminator(kinds[index]), names[index]) << index;
  EXPECT_EQ(qv::rawValue(discriminator(buildFinished{})), "buildFinished");
}

TEST(EventKind, EqualityComparesPayloads) {
  using namespace EventKindCase;
  EXPECT_NE((EventKind{commandFinished{0, std::nullopt}}), (EventKind{commandFinished{0, CommandMarkID{"1a2b3c4d"}}}));
  EXPECT_EQ(EventKind{aiSessionFinished{}}, EventKind{aiSessionFinished{}});
  const CIRunAddress run{CIAccountID{uuid}, CIPipelineID{"p"}, std::nullopt, CIRunID{"9"}, std::nullopt};
  EXPECT_NE((EventKind{buildFinished{CIStatus::failed, "failure", run}}),
            (EventKind{buildFinished{CIStatus::failed, "failure", std::nullopt}}));
}

TEST(EventKindDiscriminator, StrictConstructionTolerantDecoding) {
  for (const char* text : {"BuildFinished", "", "buildFinished "}) {
    EXPECT_EQ(qv::fromRaw<EventKindDiscriminator>(text), std::nullopt) << text;
    EXPECT_EQ(qv::decode<EventKindDiscriminator>(qv::Json(text)).value(), EventKindDiscriminator::unknown) << text;
  }
  EXPECT_EQ(qv::fromRaw<EventKindDiscriminator>("unknown"), EventKindDiscriminator::unknown);
  EXPECT_EQ(qv::decodeText<EventKindDiscriminator>(R"("unknown")").value(), EventKindDiscriminator::unknown);
  EXPECT_EQ(qv::encodeText(EventKindDiscriminator::unknown).value(), R"("unknown")");
  EXPECT_FALSE(qv::decodeText<EventKindDiscriminator>("3"));
}

TEST(EventKindDiscriminator, Predicates) {
  struct Case {
    EventKindDiscriminator kind;
    bool keptInHistory;
    bool notifiedByDefault;
    bool bypassesRules;
  };
  using enum EventKindDiscriminator;
  const Case cases[] = {
      {commandFinished, true, true, false},        {managedProcessCrashed, true, true, false},
      {aiSessionAwaitingInput, true, true, false}, {aiSessionFinished, true, true, false},
      {transferCompleted, true, false, false},     {newDevicePaired, true, true, true},
      {approvalResolved, false, true, false},      {terminalAwaitingAnswer, true, true, false},
      {buildFinished, true, true, false},          {unknown, true, true, false},
  };
  ASSERT_EQ(std::size(cases), qv::allCases<EventKindDiscriminator>().size());
  for (const auto& testCase : cases) {
    SCOPED_TRACE(qv::rawValue(testCase.kind));
    EXPECT_EQ(isKeptInHistory(testCase.kind), testCase.keptInHistory);
    EXPECT_EQ(isNotifiedByDefault(testCase.kind), testCase.notifiedByDefault);
    EXPECT_EQ(bypassesNotificationRules(testCase.kind), testCase.bypassesRules);
  }
}

TEST(EventSubject, ObjectKeys) {
  using namespace EventSubjectCase;
  EXPECT_EQ(objectKey(none{}), std::nullopt);
  EXPECT_EQ(objectKey(device{DeviceID{""}}), "device:");
  EXPECT_EQ(objectKey(device{DeviceID{"Ab:c"}}), "device:Ab:c");
  EXPECT_EQ(objectKey(managedProcess{ManagedProcessID{uuid}}), "process:" + upperUuid);
  EXPECT_EQ(objectKey(transfer{TransferID{uuid}}), "transfer:" + upperUuid);
  EXPECT_EQ(objectKey(pipeline{uuid, "org:repo:main"}), "pipeline:" + upperUuid + ":org:repo:main");
  const CIRunAddress run{CIAccountID{uuid}, CIPipelineID{"org:repo:main"}, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(run.pipelineKey(), objectKey(pipeline{uuid, "org:repo:main"}));
}

TEST(EventSubject, ReadingKeysBack) {
  const auto key = objectKey(EventSubjectCase::aiSession{AISessionID{uuid}}).value();
  EXPECT_EQ(aiSessionIDFromObjectKey(key), AISessionID{uuid});
  EXPECT_EQ(aiSessionIDFromObjectKey("ai:" + lowerUuid), AISessionID{uuid});
  EXPECT_EQ(terminalSessionIDFromObjectKey("terminal:" + upperUuid), TerminalSessionID{uuid});
  EXPECT_EQ(managedProcessIDFromObjectKey("process:" + upperUuid), ManagedProcessID{uuid});
  for (const std::string& bad : {"AI:" + upperUuid, "terminal:" + upperUuid, "ai:" + upperUuid + " ", std::string("ai:")})
    EXPECT_EQ(aiSessionIDFromObjectKey(bad), std::nullopt) << bad;
  EXPECT_EQ(aiSessionIDFromObjectKey(std::nullopt), std::nullopt);
}

TEST(DomainEvent, ComparesEveryField) {
  const DomainEvent event{EventID{uuid}, EventKindCase::transferCompleted{}, qv::timestampFromMicroseconds(5),
                          EventSubjectCase::transfer{TransferID{uuid}}, std::nullopt};
  EXPECT_EQ(DomainEvent(event), event);
  const EventID otherID{qv::Uuid::parse("11111111-1111-1111-1111-111111111111").value()};
  const std::pair<const char*, std::function<void(DomainEvent&)>> changes[] = {
      {"id", [&](DomainEvent& other) { other.id = otherID; }},
      {"kind", [](DomainEvent& other) { other.kind = EventKindCase::newDevicePaired{}; }},
      {"occurredAt", [](DomainEvent& other) { other.occurredAt = qv::timestampFromMicroseconds(6); }},
      {"subject", [](DomainEvent& other) { other.subject = EventSubjectCase::none{}; }},
      {"subjectName", [](DomainEvent& other) { other.subjectName = "upload.zip"; }},
  };
  for (const auto& [field, change] : changes) {
    auto other = event;
    change(other);
    EXPECT_NE(event, other) << field;
  }
}

TEST(EventSubjectFilter, Matching) {
  using namespace EventSubjectCase;
  const EventSubjectFilter any = EventSubjectFilterCase::any{};
  EXPECT_TRUE(matches(any, none{}));
  EXPECT_FALSE(matches(EventSubjectFilter{EventSubjectFilterCase::object{""}}, none{}));
  const EventSubjectFilter terminal = EventSubjectFilterCase::object{"terminal:" + upperUuid};
  EXPECT_TRUE(matches(terminal, terminalSession{TerminalSessionID{uuid}}));
  EXPECT_FALSE(matches(terminal, aiSession{AISessionID{uuid}}));
  EXPECT_FALSE(matches(EventSubjectFilter{EventSubjectFilterCase::object{"terminal:" + lowerUuid}},
                       terminalSession{TerminalSessionID{uuid}}));
}

TEST(QuietHours, WindowsOverAndWithinTheDay) {
  const auto utc = Calendar::named("UTC").value();
  auto at = [](int hour, int minute, int second = 0) {
    return qv::timestampFromMicroseconds((std::int64_t{hour} * 3600 + minute * 60 + second) * 1'000'000 +
                                         std::int64_t{19'000} * 86'400 * 1'000'000);
  };
  struct Case {
    QuietHours hours;
    int hour;
    int minute;
    bool inside;
  };
  const Case cases[] = {
      {{1320, 420}, 22, 0, true},   {{1320, 420}, 3, 15, true},   {{1320, 420}, 7, 0, false},
      {{1320, 420}, 12, 0, false},  {{540, 1020}, 9, 0, true},    {{540, 1020}, 16, 59, true},
      {{540, 1020}, 17, 0, false},  {{540, 1020}, 8, 59, false},  {{600, 600}, 10, 0, false},
      {{600, 600}, 3, 0, false},    {{0, 1440}, 0, 0, true},      {{0, 1440}, 23, 59, true},
  };
  for (const auto& testCase : cases)
    EXPECT_EQ(testCase.hours.contains(at(testCase.hour, testCase.minute), utc), testCase.inside)
        << testCase.hours.startMinute << "-" << testCase.hours.endMinute << " at " << testCase.hour << ":" << testCase.minute;
  EXPECT_FALSE((QuietHours{1000, 1379}.contains(at(22, 59, 59), utc)));
  EXPECT_EQ(QuietHours::fromHours(22, 7), (QuietHours{1320, 420}));
}

TEST(QuietHours, FollowsTheCalendarsZone) {
  // 06:30 UTC in winter is 07:30 in Berlin and 01:30 in New York.
  const auto moment = qv::timestampFromMicroseconds((std::int64_t{1'704'067'200} + 6 * 3600 + 1800) * 1'000'000);
  const QuietHours morning{420, 480};
  EXPECT_TRUE(morning.contains(moment, Calendar::named("Europe/Berlin").value()));
  EXPECT_FALSE(morning.contains(moment, Calendar::named("America/New_York").value()));
  EXPECT_EQ(Calendar::named("Nowhere/Atlantis"), std::nullopt);
  EXPECT_TRUE(Calendar::current().timeOfDay(moment));
}

TEST(Calendar, DayNamesInTheZoneCountingBack) {
  // 2025-03-31 12:00 UTC.
  const auto march31 = qv::timestampFromMicroseconds(std::int64_t{1'743'422'400} * 1'000'000);
  const auto utc = Calendar::named("UTC").value();
  EXPECT_EQ(utc.dayName(march31), "2025-03-31");
  EXPECT_EQ(utc.dayName(march31, 30), "2025-03-01");
  EXPECT_EQ(utc.dayName(march31, 31 + 30), "2025-01-29");
  EXPECT_EQ(utc.dayName(march31, 365 + 31), "2024-02-29");
  EXPECT_EQ(utc.dayName(march31, 2'000'000), std::nullopt);
  // 2025-01-01 00:30 UTC is still New Year's Eve in New York and already morning in Tokyo.
  const auto newYear = qv::timestampFromMicroseconds(std::int64_t{1'735'691'400} * 1'000'000);
  EXPECT_EQ(Calendar::named("America/New_York")->dayName(newYear), "2024-12-31");
  EXPECT_EQ(Calendar::named("Asia/Tokyo")->dayName(newYear), "2025-01-01");

  const char* saved = std::getenv("TZ");
  const std::string previous = saved ? saved : "";
  ::setenv("TZ", "America/New_York", 1);
  ::tzset();
  EXPECT_EQ(Calendar::current().dayName(newYear, 1), "2024-12-30");
  if (saved) ::setenv("TZ", previous.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

TEST(NotificationRule, FilterForms) {
  const NotificationRule rule{RuleID{uuid}, EventKindDiscriminator::commandFinished, NotificationRule::anySubject, true,
                              std::nullopt};
  EXPECT_EQ(rule.subjectFilter(), EventSubjectFilter{EventSubjectFilterCase::any{}});
  auto forOne = rule;
  forOne.subject.objectKey = "terminal:" + upperUuid;
  EXPECT_EQ(forOne.subjectFilter(), EventSubjectFilter{EventSubjectFilterCase::object{"terminal:" + upperUuid}});
  const auto touched = rule.withLastActivity(qv::timestampFromMicroseconds(9));
  EXPECT_EQ(touched.lastActivityAt, qv::timestampFromMicroseconds(9));
  EXPECT_EQ(touched.withLastActivity(std::nullopt), rule);
}

TEST(NotificationSettings, Json) {
  EXPECT_EQ(qv::encodeText(NotificationSettings::empty).value(), R"({"rules":[]})");
  const NotificationRule rule{RuleID{uuid}, EventKindDiscriminator::buildFinished, NotificationRule::anySubject, false,
                              std::nullopt};
  EXPECT_EQ(qv::encodeText(rule).value(),
            R"({"id":{"rawValue":")" + upperUuid + R"("},"kind":"buildFinished","subject":{},"isEnabled":false})");

  const std::string stored = R"({"rules":[{"id":{"rawValue":")" + lowerUuid +
                             R"("},"kind":"somethingNew","subject":{},"isEnabled":true,"lastActivityAt":12.5}],)"
                             R"("quietHours":{"startMinute":1320,"endMinute":420}})";
  const auto settings = qv::decodeText<NotificationSettings>(stored, qv::CodingContext::seconds());
  ASSERT_TRUE(settings);
  ASSERT_EQ(settings->rules.size(), 1u);
  EXPECT_EQ(settings->rules[0].kind, EventKindDiscriminator::unknown);
  EXPECT_EQ(settings->rules[0].lastActivityAt, qv::timestampFromMicroseconds(12'500'000));
  EXPECT_EQ(settings->quietHours, (QuietHours{1320, 420}));

  EXPECT_FALSE(qv::decodeText<NotificationRule>(
      R"({"id":{"rawValue":")" + upperUuid + R"("},"kind":"buildFinished","subject":{}})"));
  EXPECT_FALSE(qv::decodeText<NotificationRule>(
      R"({"id":{"rawValue":")" + upperUuid + R"("},"kind":3,"subject":{},"isEnabled":true})"));
  EXPECT_FALSE(qv::decodeText<QuietHours>(R"({"startMinute":1.5,"endMinute":2})"));
}

}  // namespace
}  // namespace qv::domain
