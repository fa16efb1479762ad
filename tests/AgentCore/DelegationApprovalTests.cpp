// Submitted delegations against a real trust store, validator and audit log.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "AgentCore/DelegationApprovalService.h"
#include "core/Coder.h"
#include "SecurityKit/DeviceKeyStore.h"
#include "support/Harness.h"

namespace qv::agent {
namespace {

using concurrency::testing::runToEnd;
using domain::CapabilitySet;
using security::SecurityEvent;
using Outcome = wire::SubmitDelegationResponse::Outcome;

struct Device {
  std::shared_ptr<const security::SoftwareKeyPair> keys = security::SoftwareKeyPair::generate();
  domain::DeviceID id() const { return security::deviceID(keys->signingPublicKey().span()); }
};

struct ApprovalFixture : ::testing::Test {
  asio::io_context context;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  security::WallClock now = [clock = clock] { return clock->now(); };
  std::shared_ptr<security::TrustStore> store =
      std::make_shared<security::TrustStore>(std::make_shared<security::InMemoryTrustStorage>(), now);
  std::shared_ptr<security::InMemoryAuditStorage> events = std::make_shared<security::InMemoryAuditStorage>();
  std::shared_ptr<security::SecurityAuditLog> audit =
      std::make_shared<security::SecurityAuditLog>(events, 100, nullptr, now);
  std::vector<std::pair<std::string, std::string>> announced;
  DelegationApprovalService service{
      store, audit, now,
      [this](domain::DeviceID device, std::string name) -> concurrency::Async<void> {
        announced.emplace_back(device.rawValue, name);
        co_return;
      },
      concurrency::BlockingIOExecutor::make(context.get_executor(), "quorvantel.test-approvals", 1)};

  Device phone, tablet, watch;

  void SetUp() override {
    pair(phone);
    pair(tablet);
  }
  void pair(const Device& device, CapabilitySet rights = CapabilitySet::all) {
    security::TrustedDevice record;
    record.id = device.id();
    record.displayName = "paired";
    record.signingPublicKey = device.keys->signingPublicKey();
    record.agreementPublicKey = device.keys->agreementPublicKey();
    record.capabilities = rights;
    ASSERT_TRUE(store->store(record));
  }
  qv::Bytes grant(const Device& issuer, const Device& subject, CapabilitySet rights = CapabilitySet::watch,
                  double lifetime = 3600) {
    security::DelegationIssuer signer(
        std::make_shared<security::DeviceIdentity>(std::make_shared<security::InMemoryKeyStore>(issuer.keys)), now);
    auto delegation = signer.issue(
        security::DelegationSubject::of(subject.keys->signingPublicKey(), subject.keys->agreementPublicKey()), rights,
        CapabilitySet::all, lifetime);
    return qv::Bytes::fromText(*qv::encodeText(*delegation, qv::CodingContext::seconds()));
  }
  wire::SubmitDelegationResponse submit(qv::Bytes payload, const Device& from, std::string name = "Watch") {
    return runToEnd(context, service.submit(std::move(payload), std::move(name), from.id()));
  }
  std::pair<SecurityEvent::Kind, SecurityEvent::Outcome> lastEvent() const {
    auto all = events->all();
    return {all.back().kind, all.back().outcome};
  }
  std::optional<domain::DeviceID> lastEventDevice() const { return events->all().back().deviceID; }
};

TEST_F(ApprovalFixture, AValidGrantStoresADelegatedWatchAndAnnouncesItOnce) {
  auto payload = grant(phone, watch);
  EXPECT_EQ(submit(payload, phone), (wire::SubmitDelegationResponse{Outcome::approved, CapabilitySet::watch}));
  auto record = store->device(watch.id());
  ASSERT_TRUE(record && *record);
  EXPECT_EQ((**record).kind, security::DeviceKind::watch);
  EXPECT_EQ((**record).displayName, "Watch");
  EXPECT_EQ((**record).delegatedBy, phone.id());
  EXPECT_EQ((**record).capabilities, CapabilitySet::watch);
  EXPECT_EQ(lastEvent(), std::make_pair(SecurityEvent::Kind::delegationAccepted, SecurityEvent::Outcome::succeeded));
  EXPECT_EQ(lastEventDevice(), watch.id());
  ASSERT_EQ(announced.size(), 1u);

  // The same grant again finds the record and changes nothing.
  EXPECT_EQ(submit(payload, phone).outcome, Outcome::approved);
  EXPECT_EQ(announced.size(), 1u);
  // Fewer rights from the same issuer: approved with them, the record keeps its larger set.
  EXPECT_EQ(submit(grant(phone, watch, CapabilitySet::view), phone),
            (wire::SubmitDelegationResponse{Outcome::approved, CapabilitySet::view}));
  EXPECT_EQ((**store->device(watch.id())).capabilities, CapabilitySet::watch);
  EXPECT_EQ(announced.size(), 1u);
  // More rights: stored again and announced again.
  EXPECT_EQ(submit(grant(phone, watch, CapabilitySet::delegable), phone).outcome, Outcome::approved);
  EXPECT_EQ((**store->device(watch.id())).capabilities, CapabilitySet::delegable);
  EXPECT_EQ(announced.size(), 2u);
}

TEST_F(ApprovalFixture, RefusalsAreInvalidAndAuditedWithTheirOutcome) {
  struct Case {
    const char* name;
    qv::Bytes payload;
    SecurityEvent::Outcome outcome;
  };
  auto stringDates = qv::Bytes::fromText(R"({"subject":{"rawValue":"X"},"issuedAt":"yesterday"})");
  const std::vector<Case> cases = {
      {"not a grant", qv::Bytes::fromText("[]"), SecurityEvent::Outcome::failed},
      {"dates as strings", stringDates, SecurityEvent::Outcome::failed},
      {"issued by another device", grant(tablet, watch), SecurityEvent::Outcome::denied},
      {"expired", grant(phone, watch, CapabilitySet::watch, -10), SecurityEvent::Outcome::failed},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(submit(c.payload, phone), (wire::SubmitDelegationResponse{Outcome::invalid, std::nullopt})) << c.name;
    EXPECT_EQ(lastEvent(), std::make_pair(SecurityEvent::Kind::delegationRejected, c.outcome)) << c.name;
    EXPECT_EQ(lastEventDevice(), phone.id()) << c.name;
  }
  ASSERT_TRUE(store->revoke(tablet.id()));
  EXPECT_EQ(submit(grant(tablet, watch), tablet).outcome, Outcome::invalid);
  EXPECT_FALSE(*store->device(watch.id()));
  EXPECT_TRUE(announced.empty());
}

TEST_F(ApprovalFixture, AGrantNeverTakesOverAPairedDeviceOrAnotherIssuersDelegate) {
  // The tablet is paired directly: a grant naming it must not turn it into the phone's watch.
  EXPECT_EQ(submit(grant(phone, tablet), phone).outcome, Outcome::invalid);
  EXPECT_EQ((**store->device(tablet.id())).capabilities, CapabilitySet::all);
  EXPECT_FALSE((**store->device(tablet.id())).delegatedBy);
  EXPECT_EQ(lastEvent(), std::make_pair(SecurityEvent::Kind::delegationRejected, SecurityEvent::Outcome::denied));

  // The watch belongs to the phone; the tablet cannot claim it.
  ASSERT_EQ(submit(grant(phone, watch), phone).outcome, Outcome::approved);
  EXPECT_EQ(submit(grant(tablet, watch, CapabilitySet::delegable), tablet).outcome, Outcome::invalid);
  EXPECT_EQ((**store->device(watch.id())).delegatedBy, phone.id());
  EXPECT_EQ(announced.size(), 1u);
}

TEST_F(ApprovalFixture, ARevokedDelegateStaysRevokedWhateverItsIssuerSubmits) {
  ASSERT_EQ(submit(grant(phone, watch), phone).outcome, Outcome::approved);
  ASSERT_TRUE(store->revoke(watch.id()));
  EXPECT_EQ(submit(grant(phone, watch), phone).outcome, Outcome::invalid);
  EXPECT_TRUE((**store->device(watch.id())).isRevoked);
  EXPECT_EQ(announced.size(), 1u);
}

}  // namespace
}  // namespace qv::agent
