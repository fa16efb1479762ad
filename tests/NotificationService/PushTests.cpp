// The push registry's load, order and saves; sealed alert bodies opened with the device's key.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "../support/Harness.h"
#include "LoadGate.h"
#include "NotificationService/NotificationFanout.h"
#include "NotificationTestSupport.h"
#include "SecurityKit/Crypto.h"
#include "contracts/PushEnvelope.h"
#include "core/Coder.h"

#include <fmt/format.h>

namespace qv::notifications {
namespace {

using namespace std::chrono_literals;
using concurrency::Async;
using concurrency::testing::runToEnd;
using contracts::DeviceClassDTO;

using testing::epoch;

PushRecipient recipient(std::string device, qv::Timestamp at,
                        DeviceClassDTO deviceClass = DeviceClassDTO::fullClient, qv::Bytes key = {},
                        std::optional<std::string> topic = "com.example.app") {
  return {domain::DeviceID{std::move(device)},   "ab01", std::move(key), deviceClass, at, std::move(topic),
          contracts::PushEnvironment::production};
}

class RecordingRecipients final : public PushRegistry::Storage {
 public:
  std::vector<PushRecipient> stored;
  std::vector<std::vector<PushRecipient>> saves;
  std::int64_t loads = 0;
  testing::LoadGate gate;

  Async<std::vector<PushRecipient>> load() override {
    ++loads;
    co_await gate.pass();
    co_return stored;
  }
  Async<void> save(std::vector<PushRecipient> recipients) override {
    saves.push_back(std::move(recipients));
    co_return;
  }
};

class PushRegistryTest : public ::testing::Test {
 protected:
  template <class T>
  T run(Async<T> operation) {
    return runToEnd(context_, std::move(operation));
  }
  std::vector<std::string> devices(const std::vector<PushRecipient>& list) {
    std::vector<std::string> names;
    for (const auto& entry : list) names.push_back(entry.device.rawValue);
    return names;
  }

  asio::io_context context_;
  std::shared_ptr<RecordingRecipients> storage_ = std::make_shared<RecordingRecipients>();
};

TEST_F(PushRegistryTest, KeepsOneRecipientPerDeviceInRegistrationOrder) {
  storage_->stored = {recipient("stored", epoch - 1h),
                      recipient("initial", epoch - 2h, DeviceClassDTO::delegated)};
  auto registry = PushRegistry::make(context_.get_executor(), {recipient("initial", epoch)}, storage_);
  EXPECT_EQ(devices(run(registry->allRecipients())), std::vector<std::string>{"initial"}) << "no load yet";

  run(registry->registerRecipient(recipient("a", epoch + 10h)));
  run(registry->registerRecipient(recipient("b", epoch + 9h)));
  run(registry->registerRecipient(recipient("a", epoch + 11h)));
  const auto all = run(registry->allRecipients());
  EXPECT_EQ(devices(all), (std::vector<std::string>{"initial", "stored", "b", "a"}));
  EXPECT_EQ(all[0].deviceClass, DeviceClassDTO::delegated) << "the stored entry replaces the initial one";
  EXPECT_EQ(storage_->saves.back(), all);

  run(registry->remove(domain::DeviceID{"nobody"}));
  EXPECT_EQ(storage_->saves.size(), 4u) << "a removal saves even when nothing went";
  EXPECT_EQ(storage_->loads, 1);
}

TEST_F(PushRegistryTest, ARegistrationDuringTheFirstLoadIsKeptAndSavedWithTheStoredOnes) {
  storage_->stored = {recipient("phone", epoch - 1h, DeviceClassDTO::delegated), recipient("tablet", epoch)};
  storage_->gate.hold = true;
  auto registry = PushRegistry::make(context_.get_executor(), {}, storage_);
  auto loading = concurrency::testing::start(context_, registry->loadIfNeeded());
  auto registering =
      concurrency::testing::start(context_, registry->registerRecipient(recipient("phone", epoch + 1h)));
  concurrency::testing::drain(context_);
  ASSERT_TRUE(storage_->gate.held);
  storage_->gate.held->resume();
  concurrency::testing::drain(context_);
  ASSERT_TRUE(registering->done());
  ASSERT_EQ(storage_->saves.size(), 1u);
  EXPECT_EQ(devices(storage_->saves[0]), (std::vector<std::string>{"tablet", "phone"}));
  EXPECT_EQ(storage_->saves[0][1].deviceClass, DeviceClassDTO::fullClient);
}

TEST_F(PushRegistryTest, WithoutStorageEverythingStaysInMemory) {
  auto registry = PushRegistry::make(context_.get_executor(), {}, nullptr);
  run(registry->registerRecipient(recipient("a", epoch)));
  run(registry->remove(domain::DeviceID{"a"}));
  EXPECT_TRUE(run(registry->allRecipients()).empty());
}

TEST(PushRecipient, CodesItsFieldsWithDeviceAsRawValueObject) {
  auto entry = recipient("phone", epoch, DeviceClassDTO::delegated, qv::Bytes{1, 2});
  entry.topic.reset();
  entry.environment.reset();
  const auto text = qv::encodeText(entry, qv::CodingContext::seconds());
  ASSERT_TRUE(text);
  EXPECT_EQ(
      *text,
      R"({"device":{"rawValue":"phone"},"token":"ab01","agreementKey":"AQI=","deviceClass":"delegated",)"
      R"("registeredAt":1700000000.0})");
  EXPECT_EQ(qv::decodeText<PushRecipient>(*text, qv::CodingContext::seconds()), entry);
}

class FanoutTest : public ::testing::Test {
 protected:
  std::shared_ptr<const security::SoftwareKeyPair> agentKeys_ = security::SoftwareKeyPair::generate();
  std::shared_ptr<const security::SoftwareKeyPair> phoneKeys_ = security::SoftwareKeyPair::generate();
  std::shared_ptr<const security::SoftwareKeyPair> watchKeys_ = security::SoftwareKeyPair::generate();
  PayloadCrypto agentCrypto_{std::make_shared<security::SealedNotification>(agentKeys_)};
  NotificationFanout fanout_{agentCrypto_, domain::DeviceID{"agent-1"}};

  contracts::NotificationPayload payload(domain::EventKindDiscriminator kind,
                                         std::optional<std::string> subject = "terminal:x") {
    return contracts::NotificationPayload::make(qv::Uuid::random(), kind, epoch, std::move(subject), "build",
                                                std::int32_t{0}, std::nullopt, std::nullopt, std::nullopt,
                                                std::nullopt);
  }
  // What the device does: read "p" and "a" from the body and open the content with the agent's key.
  std::optional<contracts::NotificationPayload> openOn(
      const OutgoingPush& push, const std::shared_ptr<const security::SoftwareKeyPair>& keys) {
    const auto body = qv::parseJson(std::string(push.payload.data.begin(), push.payload.data.end()));
    if (!body) return std::nullopt;
    auto envelope = contracts::PushEnvelope::fromUserInfo(*body);
    if (!envelope || envelope->agent.rawValue != "agent-1") return std::nullopt;
    PayloadCrypto device{std::make_shared<security::SealedNotification>(keys)};
    auto opened = device.open(envelope->sealed, agentKeys_->agreementPublicKey());
    if (!opened) return std::nullopt;
    return *opened;
  }
};

TEST_F(FanoutTest, SealsOneBodyPerUsableRecipientThatItsDeviceOpens) {
  const auto content = payload(domain::EventKindDiscriminator::commandFinished);
  const auto result = fanout_.pushes(
      content, {recipient("phone", epoch, DeviceClassDTO::fullClient, phoneKeys_->agreementPublicKey()),
                recipient("no topic", epoch, DeviceClassDTO::fullClient, phoneKeys_->agreementPublicKey(),
                          std::nullopt),
                recipient("bad key", epoch, DeviceClassDTO::fullClient, qv::Bytes{4, 1, 2}),
                recipient("delegated", epoch, DeviceClassDTO::delegated, watchKeys_->agreementPublicKey()),
                recipient("watch", epoch, DeviceClassDTO::fullClient, watchKeys_->agreementPublicKey())});
  EXPECT_EQ(result.unusable, (DeviceSet{domain::DeviceID{"no topic"}, domain::DeviceID{"bad key"}}));
  ASSERT_EQ(result.pushes.size(), 2u);
  EXPECT_EQ(openOn(result.pushes[0], phoneKeys_), content);
  EXPECT_EQ(openOn(result.pushes[1], watchKeys_), content);
  EXPECT_FALSE(openOn(result.pushes[0], watchKeys_)) << "sealed for the phone's key only";

  const auto first =
      *qv::parseJson(std::string(result.pushes[0].payload.data.begin(), result.pushes[0].payload.data.end()));
  const auto second =
      *qv::parseJson(std::string(result.pushes[1].payload.data.begin(), result.pushes[1].payload.data.end()));
  EXPECT_EQ(
      first["aps"].dump(),
      R"({"alert":{"title-loc-key":"PUSH_FALLBACK_TITLE","loc-key":"PUSH_FALLBACK_BODY"},"mutable-content":1,)"
      R"("sound":"default","category":"quorvantel"})");
  EXPECT_EQ(first["aps"], second["aps"]);
  EXPECT_NE(first["p"], second["p"]);
  EXPECT_EQ(result.pushes[0].kind, OutgoingPush::Kind::alert);
  EXPECT_EQ(result.pushes[0].collapseKey,
            OutgoingPush::collapseKeyFor(domain::DeviceID{"phone"}, "terminal:x"));
}

TEST_F(FanoutTest, DelegatedDevicesGetOnlyTheirKinds) {
  using K = domain::EventKindDiscriminator;
  for (auto kind : {K::commandFinished, K::managedProcessCrashed, K::aiSessionAwaitingInput,
                    K::aiSessionFinished, K::transferCompleted, K::newDevicePaired, K::approvalResolved,
                    K::terminalAwaitingAnswer, K::buildFinished, K::unknown}) {
    const auto result = fanout_.pushes(payload(kind), {recipient("watch", epoch, DeviceClassDTO::delegated,
                                                                 watchKeys_->agreementPublicKey())});
    EXPECT_TRUE(result.unusable.empty());
    EXPECT_EQ(result.pushes.size(), reachesDelegatedDevices(kind) ? 1u : 0u) << qv::rawValue(kind);
  }
  EXPECT_FALSE(reachesDelegatedDevices(K::transferCompleted));
  EXPECT_TRUE(reachesDelegatedDevices(K::terminalAwaitingAnswer));
}

TEST_F(FanoutTest, ContentThatWouldPassTheSealedLimitIsRefused) {
  auto content = payload(domain::EventKindDiscriminator::commandFinished);
  content.mark = std::string(4100, 'm');
  auto sealed = agentCrypto_.seal(content, phoneKeys_->agreementPublicKey());
  ASSERT_FALSE(sealed);
  EXPECT_EQ(sealed.error().kind, PayloadCryptoFailure::Kind::tooLarge);
  EXPECT_EQ(sealed.error().limit, 4096);
  EXPECT_GT(sealed.error().size, 4096);
  const auto result = fanout_.pushes(
      content, {recipient("phone", epoch, DeviceClassDTO::fullClient, phoneKeys_->agreementPublicKey())});
  EXPECT_EQ(result.unusable, DeviceSet{domain::DeviceID{"phone"}});
}

TEST_F(FanoutTest, OpenedBytesThatAreNoContentFailToDecrypt) {
  security::SealedNotification agentSealer(agentKeys_);
  const auto sealed =
      agentSealer.seal(security::crypto::viewOf("{\"not\":\"content\"}"), phoneKeys_->agreementPublicKey());
  ASSERT_TRUE(sealed);
  PayloadCrypto device{std::make_shared<security::SealedNotification>(phoneKeys_)};
  auto opened = device.open(*sealed, agentKeys_->agreementPublicKey());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind, PayloadCryptoFailure::Kind::decryptionFailed);
}

TEST(CollapseKey, IsTheHexOfTheDigestsFirstSixteenBytes) {
  const auto digest = security::crypto::sha256(security::crypto::viewOf("A|x"));
  std::string expected;
  for (int index = 0; index < 16; ++index) expected += fmt::format("{:02x}", digest.data[index]);
  EXPECT_EQ(OutgoingPush::collapseKeyFor(domain::DeviceID{"A"}, "x"), expected);
  EXPECT_EQ(expected.size(), 32u);
  EXPECT_FALSE(OutgoingPush::collapseKeyFor(domain::DeviceID{"A"}, std::nullopt));
  EXPECT_FALSE(OutgoingPush::collapseKeyFor(domain::DeviceID{"A"}, ""));
}

}  // namespace
}  // namespace qv::notifications
