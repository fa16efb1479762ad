// Pairing from the owner's side: the invitation, the stages the window shows, the outcome notes, and the
// rights a newly paired device's live connections receive.
#include <gtest/gtest.h>

#include "Velmoran/model/ModelFixture.h"

namespace qv::app {
namespace {

struct Pairing : testing::ModelFixture {
  std::shared_ptr<const security::SoftwareKeyPair> phone = security::SoftwareKeyPair::generate();
  domain::DeviceID phoneID = security::deviceID(phone->signingPublicKey().span());
  agent::ConnectionID connection{qv::Uuid::random()};

  security::PairingInvitation invitation() {
    auto code = state()->pairing.invitationCode;
    EXPECT_TRUE(code);
    auto decoded = security::PairingInvitation::decode(code.value_or(""));
    EXPECT_TRUE(decoded);
    return decoded.value_or(security::PairingInvitation{});
  }
  wire::PairingRequest request(const security::PairingInvitation& invited) {
    return {invited.identifier(),
            security::PairingProof::compute(invited.secret.reveal(), invited.agentSigningKey.span(),
                                            phone->signingPublicKey().span()),
            phone->signingPublicKey(), phone->agreementPublicKey(),
            wire::DeviceDescriptor{"", "iPhone", "Anna's phone", "1.0", {}}};
  }
  qv::Bytes digest() {
    return security::ChannelFingerprint::compute(agentKeys->signingPublicKey().span(), phone->signingPublicKey().span())
        .digest;
  }
  // The device presents the invitation and waits on the symbols.
  void deviceBegins() {
    ASSERT_TRUE(await(pairingService->begin(request(invitation()), connection)));
    ASSERT_TRUE(eventually([&] { return state()->pairing.step == PairingStep::awaitingConfirmation; }));
  }
};

TEST_F(Pairing, NoInvitationUnlessTheAgentIsReady) {
  await(model->createInvitation());
  await(model->setStatus(AgentStatusCase::failed{"no listener"}));
  await(model->createInvitation());
  EXPECT_FALSE(state()->pairing.invitationCode);
  EXPECT_TRUE(state()->recentEvents.empty());
  EXPECT_FALSE(await(authorizer->isPairingWindowOpen()));
}

TEST_F(Pairing, AnInvitationNamesTheListenerAndOpensThePairingWindowUntilItExpires) {
  await(model->setStatus(AgentStatusCase::ready{4242}));
  await(model->createInvitation());
  auto first = invitation();
  EXPECT_TRUE(state()->pairing.invitationCode->starts_with("quorvantel1:"));
  EXPECT_EQ(first.endpoint, "127.0.0.1:4242");
  EXPECT_TRUE(first.rendezvous.empty());
  EXPECT_EQ(first.agentSigningKey, agentKeys->signingPublicKey());
  EXPECT_EQ(state()->pairing.invitationExpiresAt, clock->now() + std::chrono::seconds(180));
  EXPECT_EQ(notes(), std::vector<std::string>{"a pairing invitation was created"});
  EXPECT_TRUE(await(authorizer->isPairingWindowOpen()));
  clock->advance(std::chrono::seconds(180));
  EXPECT_FALSE(await(authorizer->isPairingWindowOpen()));

  // A second invitation replaces the first in the model.
  await(model->createInvitation());
  EXPECT_NE(invitation().identifier(), first.identifier());
}

TEST_F(Pairing, APairedDeviceIsNotedAndItsPairingConnectionTakesNoneOfItsRights) {
  await(model->setStatus(AgentStatusCase::ready{4242}));
  // The phone's connection for pairing holds no rights, and keeps none: it is closed with the window and
  // the device comes back as trusted, through a seat and the location rule.
  auto live = agent::SessionCapabilities::make(background.executor(), domain::CapabilitySet());
  await(model->admitConnection(phoneID, live));

  await(model->createInvitation());
  deviceBegins();
  auto shown = state()->pairing;
  ASSERT_TRUE(shown.fingerprint);
  EXPECT_EQ(shown.fingerprint->symbols.size(), 7u);
  EXPECT_EQ(shown.fingerprint->digest, digest());
  EXPECT_EQ(shown.clientName, "Anna's phone");

  await(model->confirmPairing());
  ASSERT_TRUE(await(pairingService->confirm(digest(), true, connection)));
  ASSERT_TRUE(eventually([&] { return state()->pairedDevices.size() == 1; }));

  auto paired = state();
  EXPECT_EQ(paired->pairing.step, PairingStep::paired);
  EXPECT_EQ(paired->pairing.pairedDevice, phoneID);
  EXPECT_FALSE(paired->pairing.invitationCode);
  EXPECT_FALSE(paired->pairing.invitationExpiresAt);
  EXPECT_EQ(notes()[0], "the device " + phoneID.rawValue + " was paired");
  EXPECT_FALSE(await(authorizer->isPairingWindowOpen()));
  const auto granted = paired->pairedDevices[0].capabilities;
  EXPECT_NE(granted, domain::CapabilitySet());
  EXPECT_EQ(await(live->current()), domain::CapabilitySet());

  // A fresh invitation afterwards stays shown: the finished pairing is not taken up again.
  const auto noted = notes().size();
  await(model->createInvitation());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(state()->pairing.invitationCode);
  EXPECT_EQ(state()->pairing.step, PairingStep::idle);
  EXPECT_TRUE(await(authorizer->isPairingWindowOpen()));
  EXPECT_EQ(notes().size(), noted + 1);
}

TEST_F(Pairing, ARefusedPairingIsNotedAndClosesTheWindow) {
  await(model->setStatus(AgentStatusCase::ready{4242}));
  await(model->createInvitation());
  deviceBegins();
  await(model->rejectPairing());
  ASSERT_TRUE(eventually([&] { return state()->pairing.step == PairingStep::failed; }));
  EXPECT_EQ(state()->pairing.failure, "rejectedByUser");
  EXPECT_EQ(notes()[0], "pairing did not happen: rejectedByUser");
  EXPECT_FALSE(state()->pairing.invitationCode) << "the owner makes a new invitation to try again";
  EXPECT_TRUE(eventually([&] { return !await(authorizer->isPairingWindowOpen()); }));
  EXPECT_TRUE(state()->pairedDevices.empty());

  // A new invitation does not note the refusal again.
  await(model->createInvitation());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(notes()[0], "a pairing invitation was created");
  EXPECT_EQ(notes()[1], "pairing did not happen: rejectedByUser");
  EXPECT_EQ(state()->pairing.step, PairingStep::idle);
}

TEST_F(Pairing, EndingPairingForgetsTheInvitationAndClosesTheWindowAtOnce) {
  await(model->setStatus(AgentStatusCase::ready{4242}));
  await(model->createInvitation());
  deviceBegins();
  await(model->endPairing());
  auto ended = state();
  EXPECT_EQ(ended->pairing.step, PairingStep::idle);
  EXPECT_FALSE(ended->pairing.invitationCode);
  EXPECT_FALSE(ended->pairing.fingerprint);
  EXPECT_FALSE(await(authorizer->isPairingWindowOpen()));
  // The waiting device is refused, and the model no longer follows the service.
  EXPECT_EQ(await(pairingService->confirm(digest(), true, connection)),
            std::unexpected(wire::PairingFailure::noPairingInProgress));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(state()->pairing.step, PairingStep::idle);
}

}  // namespace
}  // namespace qv::app
