// The pairing service over a real coordinator: stages, both confirmations in either order, time-outs,
// and that only the pairing's own connection may answer it.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "AgentCore/PairingService.h"
#include "SecurityKit/Pairing.h"
#include "support/Harness.h"

namespace qv::agent {
namespace {

using concurrency::testing::drain;
using concurrency::testing::runToEnd;
using concurrency::testing::start;
using wire::PairingFailure;

struct PairingDevice {
  std::shared_ptr<const security::SoftwareKeyPair> keys = security::SoftwareKeyPair::generate();
  security::PairingInvitation invitation;

  wire::PairingRequest request(std::string kind = "iPad") const {
    return {invitation.identifier(),
            security::PairingProof::compute(invitation.secret.reveal(), invitation.agentSigningKey.span(),
                                            keys->signingPublicKey().span()),
            keys->signingPublicKey(), keys->agreementPublicKey(), wire::DeviceDescriptor{"", kind, "Anna's iPad", "1.0", {}}};
  }
  qv::Bytes digest() const {
    return security::ChannelFingerprint::compute(invitation.agentSigningKey.span(), keys->signingPublicKey().span()).digest;
  }
};

struct PairingFixture : ::testing::Test {
  asio::io_context context;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  security::WallClock now = [clock = clock] { return clock->now(); };
  std::shared_ptr<const security::SoftwareKeyPair> agent = security::SoftwareKeyPair::generate();
  std::shared_ptr<security::TrustStore> store =
      std::make_shared<security::TrustStore>(std::make_shared<security::InMemoryTrustStorage>(), now);
  std::shared_ptr<security::SecurityAuditLog> audit = std::make_shared<security::SecurityAuditLog>(
      std::make_shared<security::InMemoryAuditStorage>(), 100, nullptr, now);
  std::shared_ptr<security::PairingCoordinator> coordinator = std::make_shared<security::PairingCoordinator>(
      std::make_shared<security::PairingInvitationIssuer>(security::PairingInvitationIssuer::agentLifetime, now), store,
      audit, security::PairingCoordinator::agentConfirmationTimeout, now);
  std::chrono::milliseconds timeout{2000};
  std::shared_ptr<PairingService> service;
  ConnectionID connection{qv::Uuid::random()};

  void SetUp() override {
    service = PairingService::make(context.get_executor(), coordinator, timeout,
                                   concurrency::BlockingIOExecutor::make(context.get_executor(), "quorvantel.test-pairing", 1));
  }
  PairingDevice invited() {
    auto invitation = coordinator->invite(agent->signingPublicKey(), agent->agreementPublicKey(), "host:7444", {});
    return PairingDevice{security::SoftwareKeyPair::generate(), *invitation};
  }
  PairingStage stage() { return runToEnd(context, service->currentStage()); }
  // Runs the context until the device's confirmation waits for the owner.
  void untilDeviceConfirmed() {
    for (int round = 0; round < 200; ++round) {
      auto* shown = std::get_if<PairingStageCase::awaitingConfirmation>(&confirmationStage());
      if (shown && shown->clientConfirmed) return;
      context.restart();
      context.run_for(std::chrono::milliseconds(5));
    }
  }
  const PairingStage& confirmationStage() {
    current = stage();
    return current;
  }
  PairingStage current;

  template <class T>
  void settle(const std::shared_ptr<concurrency::testing::Started<T>>& started) {
    for (int round = 0; round < 200 && !started->done(); ++round) {
      context.restart();
      context.run_for(std::chrono::milliseconds(5));
    }
  }
};

TEST_F(PairingFixture, TheOwnerConfirmingFirstPairsAtTheDevicesConfirmation) {
  auto device = invited();
  auto updates = runToEnd(context, service->stageUpdates());
  EXPECT_EQ(runToEnd(context, updates.next()), std::optional<PairingStage>(PairingStageCase::idle{}));
  auto challenge = runToEnd(context, service->begin(device.request("Vision"), connection));
  ASSERT_TRUE(challenge);
  EXPECT_EQ(challenge->fingerprintSymbols.size(), 7u);
  auto shown = std::get<PairingStageCase::awaitingConfirmation>(stage());
  EXPECT_EQ(shown.clientKind, security::DeviceKind::iPhone);
  EXPECT_EQ(shown.clientName, "Anna's iPad");

  runToEnd(context, service->confirmOnMac());
  EXPECT_TRUE(std::get<PairingStageCase::awaitingConfirmation>(stage()).agentConfirmed);
  auto paired = runToEnd(context, service->confirm(device.digest(), true, connection));
  ASSERT_TRUE(paired);
  EXPECT_EQ(stage(), PairingStage(PairingStageCase::paired{*paired}));
  EXPECT_TRUE(store->verify(device.keys->signingPublicKey().span()).value().has_value());
}

TEST_F(PairingFixture, TheDevicesConfirmationWaitsForTheOwner) {
  auto device = invited();
  ASSERT_TRUE(runToEnd(context, service->begin(device.request(), connection)));
  auto answer = start(context, service->confirm(device.digest(), true, connection));
  untilDeviceConfirmed();
  EXPECT_FALSE(answer->done());
  auto shown = std::get<PairingStageCase::awaitingConfirmation>(stage());
  EXPECT_TRUE(shown.clientConfirmed);
  EXPECT_FALSE(shown.agentConfirmed);
  runToEnd(context, service->confirmOnMac());
  settle(answer);
  ASSERT_TRUE(answer->done());
  EXPECT_TRUE(answer->value());
}

TEST_F(PairingFixture, OnlyThePairingsOwnConnectionMayAnswerOrAbortIt) {
  auto device = invited();
  ASSERT_TRUE(runToEnd(context, service->begin(device.request(), connection)));
  const ConnectionID other{qv::Uuid::random()};
  EXPECT_EQ(runToEnd(context, service->confirm(device.digest(), false, other)),
            std::unexpected(PairingFailure::noPairingInProgress));
  EXPECT_EQ(runToEnd(context, service->confirm(device.digest(), true, std::nullopt)),
            std::unexpected(PairingFailure::noPairingInProgress));
  runToEnd(context, service->connectionClosed(other));
  EXPECT_TRUE(std::holds_alternative<PairingStageCase::awaitingConfirmation>(stage()));
  runToEnd(context, service->confirmOnMac());
  EXPECT_TRUE(runToEnd(context, service->confirm(device.digest(), true, connection)));
}

TEST_F(PairingFixture, RefusalsEndThePairingWithTheirReason) {
  struct Case {
    const char* name;
    std::function<qv::Bytes(const PairingDevice&)> digest;
    bool confirmed;
    PairingFailure failure;
  };
  const std::vector<Case> cases = {
      {"declined", [](const PairingDevice& d) { return d.digest(); }, false, PairingFailure::rejectedByUser},
      {"short digest", [](const PairingDevice&) { return qv::Bytes(std::vector<std::uint8_t>(6, 1)); }, true,
       PairingFailure::fingerprintMismatch},
      {"other digest", [](const PairingDevice&) { return qv::Bytes(std::vector<std::uint8_t>(32, 1)); }, true,
       PairingFailure::fingerprintMismatch},
  };
  for (const auto& c : cases) {
    auto device = invited();
    ASSERT_TRUE(runToEnd(context, service->begin(device.request(), connection))) << c.name;
    EXPECT_EQ(runToEnd(context, service->confirm(c.digest(device), c.confirmed, connection)), std::unexpected(c.failure))
        << c.name;
    EXPECT_EQ(stage(), PairingStage(PairingStageCase::failed{c.failure})) << c.name;
    // Later answers get the same failure.
    EXPECT_EQ(runToEnd(context, service->confirm(device.digest(), true, connection)), std::unexpected(c.failure));
  }
  auto reused = invited();
  ASSERT_TRUE(runToEnd(context, service->begin(reused.request(), connection)));
  EXPECT_EQ(runToEnd(context, service->begin(reused.request(), connection)),
            std::unexpected(PairingFailure::invitationAlreadyUsed));
  runToEnd(context, service->cancel());
  EXPECT_EQ(runToEnd(context, service->confirm(reused.digest(), true, connection)),
            std::unexpected(PairingFailure::noPairingInProgress));
}

TEST_F(PairingFixture, TheOwnerRejectingOrThePairingConnectionEndingAnswersTheWaitingDevice) {
  for (int variant = 0; variant < 3; ++variant) {
    auto device = invited();
    ASSERT_TRUE(runToEnd(context, service->begin(device.request(), connection)));
    auto answer = start(context, service->confirm(device.digest(), true, connection));
    untilDeviceConfirmed();
    if (variant == 0) runToEnd(context, service->rejectOnMac());
    if (variant == 1) runToEnd(context, service->connectionClosed(connection));
    if (variant == 2) runToEnd(context, service->cancel());
    settle(answer);
    ASSERT_TRUE(answer->done()) << variant;
    EXPECT_EQ(answer->value(), std::unexpected(PairingFailure::rejectedByUser)) << variant;
    // A closed window leaves no failure behind: a failure would withdraw the invitation that follows.
    EXPECT_EQ(stage(), variant == 2 ? PairingStage(PairingStageCase::idle{})
                                    : PairingStage(PairingStageCase::failed{PairingFailure::rejectedByUser}))
        << variant;
    EXPECT_FALSE(store->verify(device.keys->signingPublicKey().span()).value().has_value());
  }
}

TEST_F(PairingFixture, BothTimeOutsEndThePairing) {
  timeout = std::chrono::milliseconds(20);
  SetUp();
  auto silent = invited();
  ASSERT_TRUE(runToEnd(context, service->begin(silent.request(), connection)));
  runToEnd(context, service->confirmOnMac());
  context.restart();
  context.run_for(std::chrono::milliseconds(150));
  EXPECT_EQ(stage(), PairingStage(PairingStageCase::failed{PairingFailure::confirmationTimeout}));

  auto waiting = invited();
  ASSERT_TRUE(runToEnd(context, service->begin(waiting.request(), connection)));
  auto answer = start(context, service->confirm(waiting.digest(), true, connection));
  settle(answer);
  ASSERT_TRUE(answer->done());
  EXPECT_EQ(answer->value(), std::unexpected(PairingFailure::confirmationTimeout));
}

TEST_F(PairingFixture, AnEarlierWaitsTimerNeverEndsALaterOneAndAFailureWithdrawsTheInvitations) {
  // Long enough that a loaded machine (sanitizers, parallel tests) still lands inside the window
  // between the two waits' time-outs.
  timeout = std::chrono::milliseconds(1000);
  SetUp();
  const auto started = std::chrono::steady_clock::now();
  auto first = invited();
  ASSERT_TRUE(runToEnd(context, service->begin(first.request(), connection)));
  auto firstAnswer = start(context, service->confirm(first.digest(), true, connection));
  untilDeviceConfirmed();
  // A new invitation ends the first wait; the second device's wait starts later.
  runToEnd(context, service->cancel());
  settle(firstAnswer);
  while (std::chrono::steady_clock::now() < started + timeout / 2) {
    context.restart();
    context.run_for(std::chrono::milliseconds(5));
  }
  auto second = invited();
  ASSERT_TRUE(runToEnd(context, service->begin(second.request(), connection)));
  auto secondAnswer = start(context, service->confirm(second.digest(), true, connection));
  untilDeviceConfirmed();
  // Past the first wait's time-out, within the second's.
  while (std::chrono::steady_clock::now() < started + timeout + std::chrono::milliseconds(20)) {
    context.restart();
    context.run_for(std::chrono::milliseconds(5));
  }
  ASSERT_LT(std::chrono::steady_clock::now(), started + timeout * 3 / 2) << "the machine is too slow for this test";
  EXPECT_FALSE(secondAnswer->done()) << "the first wait's timer ended the second wait";
  runToEnd(context, service->confirmOnMac());
  settle(secondAnswer);
  ASSERT_TRUE(secondAnswer->done());
  EXPECT_TRUE(secondAnswer->value());

  // A failed pairing leaves no invitation to redeem.
  auto third = invited();
  auto fourth = invited();
  ASSERT_TRUE(runToEnd(context, service->begin(third.request(), connection)));
  EXPECT_FALSE(runToEnd(context, service->confirm(third.digest(), false, connection)));
  EXPECT_FALSE(coordinator->isRedeemable(fourth.invitation.identifier().span()));
}

TEST(PairingFailureTable, CoordinatorErrorsKeepTheirNames) {
  using security::PairingError;
  EXPECT_EQ(pairingFailure(PairingError::malformedInvitation), PairingFailure::noPairingInProgress);
  EXPECT_EQ(pairingFailure(PairingError::invitationExpired), PairingFailure::invitationExpired);
  EXPECT_EQ(pairingFailure(PairingError::invitationAlreadyUsed), PairingFailure::invitationAlreadyUsed);
  EXPECT_EQ(pairingFailure(PairingError::invalidProof), PairingFailure::invalidProof);
  EXPECT_EQ(pairingFailure(PairingError::fingerprintMismatch), PairingFailure::fingerprintMismatch);
  EXPECT_EQ(pairingFailure(PairingError::rejectedByUser), PairingFailure::rejectedByUser);
  EXPECT_EQ(pairingFailure(PairingError::confirmationTimeout), PairingFailure::confirmationTimeout);
  EXPECT_EQ(pairingFailure(PairingError::noPairingInProgress), PairingFailure::noPairingInProgress);
}

}  // namespace
}  // namespace qv::agent
