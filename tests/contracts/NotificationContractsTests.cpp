// Push registration, active screens, notification settings and the notification errors.
#include <gtest/gtest.h>

#include <type_traits>

#include "ContractTestSupport.h"
#include "contracts/NotificationContracts.h"

namespace qv::contracts {
namespace {

using testing::fromJson;
using testing::jsonText;

static_assert(std::is_abstract_v<NotificationServicePort>);

const qv::Uuid ruleUuid = testing::uuid("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

RegisterPushTokenRequest registration() {
  return *fromJson<RegisterPushTokenRequest>(testing::golden("notifications", "RegisterPushTokenRequest.full"));
}

TEST(PushRegistration, TokenFirstThenAPointOnTheCurve) {
  EXPECT_TRUE(checkRegistration(registration()));

  const auto withKey = [](auto change) {
    auto request = registration();
    change(request.agreementKey.data);
    return checkRegistration(request);
  };
  const auto refused = std::unexpected(NotificationServiceError::invalidAgreementKey);
  EXPECT_EQ(withKey([](auto& key) { key[0] = 0x02; }), refused);
  EXPECT_EQ(withKey([](auto& key) { key.pop_back(); }), refused);
  EXPECT_EQ(withKey([](auto& key) { key.push_back(0); }), refused);
  EXPECT_EQ(withKey([](auto& key) { key.clear(); }), refused);
  // The right length and prefix, but a point off the curve.
  EXPECT_EQ(withKey([](auto& key) { key[64] ^= 0x01; }), refused);
  EXPECT_EQ(withKey([](auto& key) { std::fill(key.begin() + 1, key.end(), 0); }), refused);

  auto empty = registration();
  empty.token.clear();
  empty.agreementKey = qv::Bytes{0x02};
  EXPECT_EQ(checkRegistration(empty), std::unexpected(NotificationServiceError::emptyToken));
}

TEST(PushRegistration, EnvironmentAndDeviceClassTexts) {
  EXPECT_EQ(pushEnvironment("production"), PushEnvironment::production);
  EXPECT_EQ(pushEnvironment("development"), PushEnvironment::development);
  EXPECT_EQ(pushEnvironment("Production"), std::nullopt);
  EXPECT_EQ(pushEnvironment(std::nullopt), std::nullopt);
  EXPECT_EQ(deviceClass("delegated"), domain::DeviceClass::delegated);
  EXPECT_EQ(deviceClass("Delegated"), domain::DeviceClass::fullClient);
  EXPECT_EQ(deviceClass(""), domain::DeviceClass::fullClient);
  EXPECT_EQ(PushAddress::bundleTopic(), std::nullopt);
}

TEST(PushToken, LowerCaseHexadecimal) {
  EXPECT_EQ(PushToken::hexString(qv::Bytes{0x00, 0x01, 0xAB}.span()), "0001ab");
  EXPECT_EQ(PushToken::hexString(qv::Bytes{0x0A, 0xFF}.span()), "0aff");
  EXPECT_EQ(PushToken::hexString({}), "");
}

TEST(ActiveScreenRequest, TheListWinsOverTheSingleKey) {
  const auto several = fromJson<ActiveScreenRequest>(testing::golden("notifications", "ActiveScreenRequest.several"));
  ASSERT_TRUE(several);
  EXPECT_EQ(several->allSubjectKeys(), (std::set<std::string>{"terminal:E621E1F8-C36C-495A-93FC-0C247A3E6E5F"}));
  EXPECT_TRUE((ActiveScreenRequest{"ai:x", std::vector<std::string>{}}.allSubjectKeys().empty()));
  EXPECT_EQ((ActiveScreenRequest{"ai:x", std::nullopt}.allSubjectKeys()), (std::set<std::string>{"ai:x"}));
  EXPECT_TRUE((ActiveScreenRequest{"", std::nullopt}.allSubjectKeys().empty()));
  EXPECT_TRUE(fromJson<ActiveScreenRequest>("{}")->allSubjectKeys().empty());
}

TEST(NotificationSettings, UnknownKindsAreDroppedInOrder) {
  const auto rule = [](std::string kind) { return NotificationRuleDTO{ruleUuid, std::move(kind), std::nullopt, true}; };
  const NotificationSettingsDTO wire{{rule("buildFinished"), rule("CommandFinished"), rule("unknown"), rule("")},
                                     QuietHoursDTO{1320, 420}};
  const auto settings = toDomain(wire);
  ASSERT_EQ(settings.rules.size(), 2u);
  EXPECT_EQ(settings.rules[0].kind, domain::EventKindDiscriminator::buildFinished);
  EXPECT_EQ(settings.rules[1].kind, domain::EventKindDiscriminator::unknown);
  EXPECT_EQ(settings.quietHours, (domain::QuietHours{1320, 420}));
  EXPECT_EQ(toDTO(settings).quietHours, (QuietHoursDTO{1320, 420}));
  EXPECT_EQ(jsonText(toDTO(domain::NotificationSettings{})), testing::golden("notifications", "NotificationSettingsDTO.empty"));
}

TEST(NotificationSettings, ARuleLosesOnlyItsLastActivity) {
  const domain::NotificationRule rule{domain::RuleID{ruleUuid}, domain::EventKindDiscriminator::commandFinished,
                                      domain::EventSubjectFilterDTO{"terminal:00112233-4455-6677-8899-AABBCCDDEEFF"},
                                      true, testing::sampleTime()};
  EXPECT_EQ(jsonText(toDTO(rule)), testing::golden("notifications", "NotificationRuleDTO.limited"));
  EXPECT_EQ(toDomain(toDTO(rule)), rule.withLastActivity(std::nullopt));
  auto anySubject = rule;
  anySubject.subject = domain::NotificationRule::anySubject;
  EXPECT_EQ(toDTO(anySubject).objectKey, std::nullopt);
}

TEST(NotificationErrors, CodesOfTheTable) {
  EXPECT_EQ(jsonText(notificationErrorPayload(NotificationServiceError::invalidAgreementKey)),
            testing::golden("notifications", "ServiceErrorPayload.invalidAgreementKey"));
  EXPECT_EQ(jsonText(notificationErrorPayload(NotificationServiceError::emptyToken)),
            testing::golden("notifications", "ServiceErrorPayload.emptyToken"));
}

}  // namespace
}  // namespace qv::contracts
