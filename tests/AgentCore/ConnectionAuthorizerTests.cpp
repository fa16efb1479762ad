// Admission of presented keys against a real trust store and audit log, with the pairing window.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <algorithm>

#include "AgentCore/ConnectionAuthorizer.h"
#include "SecurityKit/DeviceKeyPair.h"
#include "support/Harness.h"

namespace qv::agent {
namespace {

using concurrency::testing::runToEnd;
using security::SecurityEvent;
using Denial = AdmissionCase::denied::Denial;

class FailingStorage final : public security::TrustStorage {
 public:
  std::expected<std::vector<security::TrustedDevice>, security::TrustStorageFailure> load() override {
    return std::unexpected(security::TrustStorageFailure::keychain(-1));
  }
  std::expected<void, security::TrustStorageFailure> save(const std::vector<security::TrustedDevice>&) override {
    return std::unexpected(security::TrustStorageFailure::keychain(-1));
  }
};

struct AuthorizerFixture : ::testing::Test {
  asio::io_context context;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  security::WallClock now = [clock = clock] { return clock->now(); };
  std::shared_ptr<security::TrustStore> store =
      std::make_shared<security::TrustStore>(std::make_shared<security::InMemoryTrustStorage>(), now);
  std::shared_ptr<security::InMemoryAuditStorage> events = std::make_shared<security::InMemoryAuditStorage>();
  std::shared_ptr<security::SecurityAuditLog> audit =
      std::make_shared<security::SecurityAuditLog>(events, 100, nullptr, now);
  std::shared_ptr<concurrency::BlockingIOExecutor> blocking =
      concurrency::BlockingIOExecutor::make(context.get_executor(), "quorvantel.test-admission", 1);
  std::shared_ptr<ConnectionAuthorizer> authorizer = ConnectionAuthorizer::make(context.get_executor(), store, audit, now, blocking);

  std::shared_ptr<const security::SoftwareKeyPair> paired = security::SoftwareKeyPair::generate();
  std::shared_ptr<const security::SoftwareKeyPair> stranger = security::SoftwareKeyPair::generate();

  void SetUp() override {
    security::TrustedDevice record;
    record.id = security::deviceID(paired->signingPublicKey().span());
    record.signingPublicKey = paired->signingPublicKey();
    record.capabilities = domain::CapabilitySet::all;
    ASSERT_TRUE(store->store(record));
  }
  Admission admit(const std::shared_ptr<const security::SoftwareKeyPair>& keys) {
    return runToEnd(context, authorizer->admit(keys->signingPublicKey()));
  }
};

TEST_F(AuthorizerFixture, APairedDeviceIsTrustedAndSeenWithoutAnAuditEntry) {
  clock->advance(std::chrono::seconds(30));
  const auto id = security::deviceID(paired->signingPublicKey().span());
  EXPECT_EQ(admit(paired), Admission(AdmissionCase::trusted{id}));
  EXPECT_EQ((**store->device(id)).lastSeenAt, clock->now());
  runToEnd(context, authorizer->openPairingWindow(clock->now() + std::chrono::minutes(3)));
  EXPECT_EQ(admit(paired), Admission(AdmissionCase::trusted{id}));
  EXPECT_TRUE(events->all().empty());
}

TEST_F(AuthorizerFixture, AnUnknownKeyPairsOnlyWhileTheWindowIsOpen) {
  const auto expiry = clock->now() + std::chrono::minutes(3);
  runToEnd(context, authorizer->openPairingWindow(expiry));
  EXPECT_EQ(admit(stranger), Admission(AdmissionCase::pairing{}));
  ASSERT_EQ(events->all().size(), 1u);
  EXPECT_EQ(events->all()[0].kind, SecurityEvent::Kind::pairingStarted);
  EXPECT_EQ(events->all()[0].deviceID, security::deviceID(stranger->signingPublicKey().span()));

  clock->set(expiry - std::chrono::microseconds(1));
  EXPECT_TRUE(runToEnd(context, authorizer->isPairingWindowOpen()));
  clock->set(expiry);
  EXPECT_FALSE(runToEnd(context, authorizer->isPairingWindowOpen()));
  EXPECT_EQ(admit(stranger), Admission(AdmissionCase::denied{Denial::notPaired}));
  EXPECT_EQ(events->all().back().kind, SecurityEvent::Kind::authenticationFailed);
  EXPECT_EQ(events->all().back().outcome, SecurityEvent::Outcome::denied);

  runToEnd(context, authorizer->openPairingWindow(expiry + std::chrono::minutes(3)));
  runToEnd(context, authorizer->closePairingWindow());
  EXPECT_FALSE(allowsConnection(admit(stranger)));
}

TEST_F(AuthorizerFixture, RefusalsAreAuditedOncePerKeyAndMinuteNeverAsPairingsAndBoundedOverall) {
  // The window is open, yet a key the listener refused is no pairing.
  runToEnd(context, authorizer->openPairingWindow(clock->now() + std::chrono::minutes(3)));
  for (int round = 0; round < 5; ++round)
    runToEnd(context, authorizer->noteRefusal(stranger->signingPublicKey()));
  ASSERT_EQ(events->all().size(), 1u);
  EXPECT_EQ(events->all()[0].kind, SecurityEvent::Kind::authenticationFailed);
  EXPECT_EQ(events->all()[0].outcome, SecurityEvent::Outcome::denied);

  // Any host can make handshakes fail with fresh keys: the trail takes a bounded share of them.
  for (int key = 0; key < 80; ++key)
    runToEnd(context, authorizer->noteRefusal(security::SoftwareKeyPair::generate()->signingPublicKey()));
  EXPECT_EQ(events->all().size(), static_cast<std::size_t>(ConnectionAuthorizer::refusalEntriesPerPeriod));

  // A minute later the repeats are written with their count.
  clock->advance(ConnectionAuthorizer::refusalPeriod);
  runToEnd(context, authorizer->noteRefusal(stranger->signingPublicKey()));
  const auto all = events->all();
  const auto strangerID = security::deviceID(stranger->signingPublicKey().span());
  EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const SecurityEvent& event) {
    return event.deviceID == strangerID &&
           event.subject == std::optional<std::string>("4 more refused connections");
  }));
  EXPECT_TRUE(std::none_of(all.begin(), all.end(), [](const SecurityEvent& event) {
    return event.kind == SecurityEvent::Kind::pairingStarted;
  }));
}

TEST_F(AuthorizerFixture, ARevokedDeviceIsRefusedButMayPairAgain) {
  ASSERT_TRUE(store->revoke(security::deviceID(paired->signingPublicKey().span())));
  EXPECT_EQ(admit(paired), Admission(AdmissionCase::denied{Denial::accessRevoked}));
  runToEnd(context, authorizer->openPairingWindow(clock->now() + std::chrono::minutes(1)));
  EXPECT_EQ(admit(paired), Admission(AdmissionCase::pairing{}));
}

TEST_F(AuthorizerFixture, AFailingTrustStoreRefusesAndStillAudits) {
  auto failing = std::make_shared<security::TrustStore>(std::make_shared<FailingStorage>(), now);
  auto strict = ConnectionAuthorizer::make(context.get_executor(), failing, audit, now, blocking);
  EXPECT_EQ(runToEnd(context, strict->admit(paired->signingPublicKey())),
            Admission(AdmissionCase::denied{Denial::notPaired}));
  ASSERT_EQ(events->all().size(), 1u);
  EXPECT_EQ(events->all()[0].kind, SecurityEvent::Kind::authenticationFailed);
  EXPECT_TRUE(allowsConnection(AdmissionCase::pairing{}));
  EXPECT_TRUE(allowsConnection(AdmissionCase::trusted{}));
}

}  // namespace
}  // namespace qv::agent
