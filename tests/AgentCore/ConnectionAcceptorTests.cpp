// Seats under the device limit, the per-Hello delegation decision, and client sessions.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "AgentCore/ConnectionAcceptor.h"
#include "Concurrency/Sleep.h"
#include "core/Coder.h"
#include "SecurityKit/DeviceKeyStore.h"
#include "support/Harness.h"

namespace qv::agent {
namespace {

using concurrency::testing::drain;
using concurrency::testing::runToEnd;
using domain::CapabilitySet;
using security::SecurityEvent;

struct Device {
  std::shared_ptr<const security::SoftwareKeyPair> keys = security::SoftwareKeyPair::generate();
  domain::DeviceID id() const { return security::deviceID(keys->signingPublicKey().span()); }
};

struct AcceptorFixture : ::testing::Test {
  asio::io_context context;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  security::WallClock now = [clock = clock] { return clock->now(); };
  std::shared_ptr<security::TrustStore> store =
      std::make_shared<security::TrustStore>(std::make_shared<security::InMemoryTrustStorage>(), now);
  std::shared_ptr<security::InMemoryAuditStorage> events = std::make_shared<security::InMemoryAuditStorage>();
  std::shared_ptr<security::SecurityAuditLog> audit =
      std::make_shared<security::SecurityAuditLog>(events, 100, nullptr, now);
  std::shared_ptr<ConnectionAcceptor> acceptor = ConnectionAcceptor::make(
      context.get_executor(), store, audit, 1, now,
      concurrency::BlockingIOExecutor::make(context.get_executor(), "quorvantel.test-acceptor", 1));
  Device phone, watch;

  void record(const Device& device, CapabilitySet rights, std::optional<domain::DeviceID> delegatedBy = std::nullopt) {
    security::TrustedDevice entry;
    entry.id = device.id();
    entry.signingPublicKey = device.keys->signingPublicKey();
    entry.agreementPublicKey = device.keys->agreementPublicKey();
    entry.capabilities = rights;
    entry.delegatedBy = delegatedBy;
    ASSERT_TRUE(store->store(entry));
  }
  qv::Bytes grant(CapabilitySet rights, double lifetime = 3600) {
    security::DelegationIssuer signer(
        std::make_shared<security::DeviceIdentity>(std::make_shared<security::InMemoryKeyStore>(phone.keys)), now);
    auto delegation = signer.issue(
        security::DelegationSubject::of(watch.keys->signingPublicKey(), watch.keys->agreementPublicKey()), rights,
        CapabilitySet::all, lifetime);
    return qv::Bytes::fromText(*qv::encodeText(*delegation, qv::CodingContext::seconds()));
  }
  DelegationAdmission admit(const Device& device, std::optional<qv::Bytes> delegation) {
    wire::Hello hello;
    hello.delegation = std::move(delegation);
    return runToEnd(context, acceptor->admitDelegation(device.id(), hello));
  }
  static DelegationAdmission refused(std::string_view code) { return DelegationAdmissionCase::refused{std::string(code)}; }
};

TEST_F(AcceptorFixture, SeatsBelongToDevicesNotConnections) {
  const domain::DeviceID a{"A"}, b{"B"};
  auto reserve = [&](const domain::DeviceID& device) { return runToEnd(context, acceptor->reserve(device)); };
  auto release = [&](const domain::DeviceID& device) { return runToEnd(context, acceptor->release(device)); };
  EXPECT_EQ(reserve(a), SeatReservation::arrived);
  EXPECT_EQ(reserve(a), SeatReservation::additional);
  EXPECT_EQ(reserve(b), SeatReservation::refused);
  EXPECT_EQ(release(b), SeatRelease::stillConnected);
  EXPECT_EQ(release(a), SeatRelease::stillConnected);
  EXPECT_EQ(release(a), SeatRelease::departed);
  EXPECT_EQ(reserve(b), SeatReservation::arrived);
  EXPECT_EQ(runToEnd(context, acceptor->sessionCount()), 1);

  runToEnd(context, acceptor->setSessionLimit(3));
  EXPECT_EQ(reserve(a), SeatReservation::arrived);
  for (std::int64_t limit : {0, -5}) {
    runToEnd(context, acceptor->setSessionLimit(limit));
    EXPECT_EQ(runToEnd(context, acceptor->deviceLimit()), 1);
  }
  // Lowering the limit frees nobody; newcomers wait until enough have left.
  EXPECT_EQ(reserve(domain::DeviceID{"C"}), SeatReservation::refused);
  release(a);
  EXPECT_EQ(reserve(domain::DeviceID{"C"}), SeatReservation::refused);
  release(b);
  EXPECT_EQ(reserve(domain::DeviceID{"C"}), SeatReservation::arrived);
}

TEST(ConnectionAcceptor, TheOwnersDeviceLimitIsClamped) {
  EXPECT_EQ(ConnectionAcceptor::clampedDeviceLimit(0), 1);
  EXPECT_EQ(ConnectionAcceptor::clampedDeviceLimit(3), 3);
  EXPECT_EQ(ConnectionAcceptor::clampedDeviceLimit(50), 5);
  EXPECT_EQ(ConnectionAcceptor::clampedDeviceLimit(ConnectionAcceptor::unlimited), ConnectionAcceptor::unlimited);
}

TEST(ConnectionAcceptor, ConnectionErrorCodesKeepTheirWireValues) {
  EXPECT_EQ(ConnectionErrorCode::domain, "connection");
  EXPECT_EQ(ConnectionErrorCode::agentBusy, "AGENT_BUSY");
  EXPECT_EQ(ConnectionErrorCode::locationRequired, "LOCATION_REQUIRED");
  EXPECT_EQ(ConnectionErrorCode::delegationExpired, "DELEGATION_EXPIRED");
  EXPECT_EQ(ConnectionErrorCode::accessRevoked, "ACCESS_REVOKED");
}

TEST_F(AcceptorFixture, DirectDevicesKeepTheirRightsAndUnknownOnesAreDirect) {
  record(phone, CapabilitySet::all);
  EXPECT_EQ(admit(phone, std::nullopt), DelegationAdmission(DelegationAdmissionCase::direct{}));
  EXPECT_EQ(admit(watch, std::nullopt), DelegationAdmission(DelegationAdmissionCase::direct{}));
  record(watch, CapabilitySet::watch, phone.id());
  ASSERT_TRUE(store->revoke(watch.id()));
  EXPECT_EQ(admit(watch, grant(CapabilitySet::watch)), DelegationAdmission(DelegationAdmissionCase::direct{}));
  EXPECT_TRUE(events->all().empty());
}

TEST_F(AcceptorFixture, ADelegatedDeviceGetsOnlyTheIntersectionOfGrantAndRecord) {
  record(phone, CapabilitySet::all);
  record(watch, CapabilitySet::watch, phone.id());
  EXPECT_EQ(admit(watch, grant(CapabilitySet::delegable)),
            DelegationAdmission(DelegationAdmissionCase::delegated{CapabilitySet::watch}));
  // Without its grant it is refused, and nothing is audited.
  EXPECT_EQ(admit(watch, std::nullopt), refused("DELEGATION_EXPIRED"));
  EXPECT_TRUE(events->all().empty());
}

TEST_F(AcceptorFixture, GrantsThatDoNotHoldAreRefusedAndAudited) {
  record(phone, CapabilitySet::all);
  record(watch, CapabilitySet::watch, phone.id());
  auto valid = grant(CapabilitySet::watch);
  auto expired = grant(CapabilitySet::watch, -1);
  auto forged = valid;
  forged.data[forged.data.size() / 2] ^= 0x01;
  const std::vector<std::pair<qv::Bytes, const char*>> cases = {
      {expired, "DELEGATION_EXPIRED"}, {qv::Bytes::fromText("not json"), "DELEGATION_EXPIRED"},
      {forged, "DELEGATION_EXPIRED"}};
  for (const auto& [payload, code] : cases) {
    const auto before = events->all().size();
    EXPECT_EQ(admit(watch, payload), refused(code));
    ASSERT_EQ(events->all().size(), before + 1);
    EXPECT_EQ(events->all().back().kind, SecurityEvent::Kind::authenticationFailed);
    EXPECT_EQ(events->all().back().deviceID, watch.id());
  }
  ASSERT_TRUE(store->revoke(phone.id()));
  EXPECT_EQ(admit(watch, valid), refused("ACCESS_REVOKED"));
}

TEST_F(AcceptorFixture, AClosedSessionStartsNothingAndHasNoTasks) {
  auto tasks = concurrency::TaskRegistry<domain::DeviceID>::make(context.get_executor());
  auto session = ClientSession::make(context.get_executor(),
                                     SessionContext::make(domain::DeviceID{"A"}, CapabilitySet::all, ConnectionID{}),
                                     domain::ProtocolVersion::current, tasks);
  int started = 0;
  auto forever = [&started](concurrency::CancelToken token) -> concurrency::Async<void> {
    ++started;
    co_await concurrency::sleepFor(std::chrono::hours(1), token);
  };
  runToEnd(context, session->run(forever));
  drain(context);
  EXPECT_EQ(runToEnd(context, session->activeTaskCount()), 1);
  runToEnd(context, session->close());
  EXPECT_TRUE(runToEnd(context, session->closed()));
  EXPECT_EQ(runToEnd(context, session->activeTaskCount()), 0);
  runToEnd(context, session->run(forever));
  runToEnd(context, session->close());
  drain(context);
  EXPECT_EQ(started, 1);
}

}  // namespace
}  // namespace qv::agent
