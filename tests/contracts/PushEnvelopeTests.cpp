// The custom entries of a push: the sealed envelope and the opened notification.
#include <gtest/gtest.h>

#include <filesystem>

#include "ContractTestSupport.h"
#include "contracts/PushEnvelope.h"

namespace qv::contracts {
namespace {

qv::Json userInfo(const std::map<std::string, std::string>& entries) {
  qv::Json json = qv::Json::object();
  for (const auto& [key, value] : entries) json[key] = value;
  return json;
}

TEST(PushEnvelope, RoundTripsThroughItsUserInfo) {
  for (const auto& sealed : {qv::Bytes{}, qv::Bytes{1, 2, 3, 4}, qv::Bytes{0xFF}}) {
    const PushEnvelope envelope{sealed, domain::DeviceID{"agent-1"}};
    const auto entries = envelope.userInfo();
    EXPECT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries.at("a"), "agent-1");
    EXPECT_EQ(PushEnvelope::fromUserInfo(userInfo(entries)), envelope);
  }
  EXPECT_EQ(PushEnvelope{}.userInfo().at("p"), "");
  EXPECT_EQ(PushEnvelope::category, "quorvantel");
}

// The user-info dictionaries kept with the golden texts, which also seed the envelope reader's fuzzer.
TEST(PushEnvelope, ReadsTheGoldenUserInfos) {
  const auto folder = testing::goldenFolder("push") / "userInfo";
  const auto read = [](const std::filesystem::path& file) {
    const auto json = qv::parseJson(qv::test::readGoldenFile(file));
    EXPECT_TRUE(json) << file;
    return json ? PushEnvelope::fromUserInfo(*json) : std::nullopt;
  };
  EXPECT_EQ(read(folder / "sealed.json"), (PushEnvelope{qv::Bytes{1, 2, 3, 4}, domain::DeviceID{"agent-1"}}));
  EXPECT_EQ(read(folder / "emptySealed.json"), (PushEnvelope{qv::Bytes{}, domain::DeviceID{"agent-1"}}));
  std::size_t refused = 0;
  for (const auto& file : std::filesystem::directory_iterator(folder / "refused")) {
    EXPECT_FALSE(read(file.path())) << file.path().filename();
    ++refused;
  }
  EXPECT_GE(refused, 6u);
}

TEST(OpenedNotificationInfo, CarriesThePayloadAsJsonText) {
  const auto payload = testing::fromJson<NotificationPayload>(testing::golden("notifications", "NotificationPayload.build"));
  ASSERT_TRUE(payload);
  const auto info = OpenedNotificationInfo::userInfo(*payload);
  ASSERT_TRUE(info.contains("o"));
  EXPECT_TRUE(info["o"].is_string());
  EXPECT_EQ(OpenedNotificationInfo::payload(info), payload);

  EXPECT_FALSE(OpenedNotificationInfo::payload(qv::Json::object()));
  EXPECT_FALSE(OpenedNotificationInfo::payload(userInfo({{"o", "{\"kind\":\"x\"}"}})));
  qv::Json number = qv::Json::object();
  number["o"] = 5;
  EXPECT_FALSE(OpenedNotificationInfo::payload(number));
  EXPECT_FALSE(OpenedNotificationInfo::payload(qv::Json::array()));
}

}  // namespace
}  // namespace qv::contracts
