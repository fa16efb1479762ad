// Pairing end to end in one process, and the coordinator's refusals and audit records.
#include <gtest/gtest.h>

#include "SecurityKit/PairingCoordinator.h"
#include "SecurityTesting.h"

namespace qv::security {
namespace {

using namespace testing;
using Kind = SecurityEvent::Kind;
using Outcome = SecurityEvent::Outcome;

// Fails every save once told to.
class FlakyTrustStorage final : public TrustStorage {
 public:
  bool failSaves = false;
  InMemoryTrustStorage inner;
  std::expected<std::vector<TrustedDevice>, TrustStorageFailure> load() override { return inner.load(); }
  std::expected<void, TrustStorageFailure> save(const std::vector<TrustedDevice>& devices) override {
    if (failSaves) return std::unexpected(TrustStorageFailure::keychain(-61));
    return inner.save(devices);
  }
};

// The device being paired: it reads the invitation text and does its own half of the work.
struct Device {
  std::shared_ptr<const SoftwareKeyPair> keys = SoftwareKeyPair::generate();
  PairingInvitation invitation;

  explicit Device(const std::string& invitationText) : invitation(*PairingInvitation::decode(invitationText)) {}
  qv::Bytes invitationID() const { return invitation.identifier(); }
  qv::Bytes proof() const {
    return PairingProof::compute(invitation.secret.reveal(), invitation.agentSigningKey.span(),
                                 keys->signingPublicKey().span());
  }
  ChannelFingerprint fingerprint() const {
    return ChannelFingerprint::compute(invitation.agentSigningKey.span(), keys->signingPublicKey().span());
  }
};

struct CoordinatorTest : ::testing::Test {
  TestClock clock;
  std::shared_ptr<const SoftwareKeyPair> agent = SoftwareKeyPair::generate();
  std::shared_ptr<PairingInvitationIssuer> issuer =
      std::make_shared<PairingInvitationIssuer>(PairingInvitationIssuer::agentLifetime, clock.wall());
  std::shared_ptr<FlakyTrustStorage> storage = std::make_shared<FlakyTrustStorage>();
  std::shared_ptr<TrustStore> trustStore = std::make_shared<TrustStore>(storage, clock.wall());
  std::shared_ptr<InMemoryAuditStorage> audit = std::make_shared<InMemoryAuditStorage>();
  std::shared_ptr<SecurityAuditLog> log = std::make_shared<SecurityAuditLog>(audit, 5000, nullptr, clock.wall());
  PairingCoordinator coordinator{issuer, trustStore, log, PairingCoordinator::agentConfirmationTimeout, clock.wall()};

  std::string inviteText() {
    const auto invitation = coordinator.invite(agent->signingPublicKey(), agent->agreementPublicKey(), "host:7444", {});
    return *invitation->encoded();
  }
  std::expected<ChannelFingerprint, PairingError> request(const Device& device, DeviceKind kind = DeviceKind::iPhone,
                                                          std::optional<qv::Bytes> proof = std::nullopt) {
    const auto presented = proof.value_or(device.proof());
    return coordinator.receiveClientResponse(device.invitationID().span(), presented.span(),
                                             device.keys->signingPublicKey(), device.keys->agreementPublicKey(), kind,
                                             "Anna's phone");
  }
  std::vector<Kind> kinds() const {
    std::vector<Kind> out;
    for (const auto& event : audit->all()) out.push_back(event.kind);
    return out;
  }
};

TEST_F(CoordinatorTest, PairsEndToEndFromEitherSideFirst) {
  for (const auto firstSide : {PairingSide::client, PairingSide::agent}) {
    const Device device(inviteText());
    const auto challenge = request(device);
    ASSERT_TRUE(challenge);
    // Both screens show the same seven symbols.
    EXPECT_EQ(challenge->emoji(), device.fingerprint().emoji());
    EXPECT_EQ(challenge->symbols.size(), 7u);
    const auto confirmed = *ChannelFingerprint::fromDigest(device.fingerprint().digest, 7);
    const auto secondSide = firstSide == PairingSide::agent ? PairingSide::client : PairingSide::agent;
    const auto halfway = coordinator.confirm(firstSide, confirmed);
    ASSERT_TRUE(halfway);
    EXPECT_EQ(PairingState::awaitingConfirmationFrom(*halfway), std::vector<PairingSide>{secondSide});
    EXPECT_TRUE(coordinator.confirm(firstSide, confirmed));  // confirming twice changes nothing
    const auto done = coordinator.confirm(secondSide, *challenge);
    ASSERT_TRUE(done);
    const auto* paired = std::get_if<PairingState::Paired>(&*done);
    ASSERT_TRUE(paired);
    EXPECT_EQ(paired->device.id, deviceID(device.keys->signingPublicKey().span()));
    EXPECT_EQ(paired->device.capabilities, CapabilitySet::all);
    EXPECT_EQ(paired->device.displayName, "Anna's phone");
    EXPECT_FALSE(paired->device.delegatedBy);
    EXPECT_EQ(**trustStore->verify(device.keys->signingPublicKey().span()), paired->device);
    // The invitation is gone, and so is the pairing.
    EXPECT_EQ(request(device).error(), PairingError::invalidProof);
    EXPECT_EQ(std::get<PairingError>(coordinator.confirm(PairingSide::client, confirmed).error()),
              PairingError::noPairingInProgress);
  }
  const auto events = audit->all();
  EXPECT_EQ(events[1].kind, Kind::pairingCompleted);
  EXPECT_EQ(events[1].outcome, Outcome::succeeded);
  ASSERT_TRUE(events[1].fingerprintDigest && events[1].deviceID);
}

TEST_F(CoordinatorTest, AWatchGetsTheWatchRights) {
  const Device device(inviteText());
  const auto challenge = request(device, DeviceKind::watch);
  ASSERT_TRUE(coordinator.confirm(PairingSide::client, *challenge));
  const auto done = coordinator.confirm(PairingSide::agent, *challenge);
  EXPECT_EQ(std::get<PairingState::Paired>(*done).device.capabilities, CapabilitySet::watch);
}

TEST_F(CoordinatorTest, RefusedRequests) {
  const Device device(inviteText());
  auto wrong = device.proof();
  wrong.data[0] ^= 1;
  EXPECT_EQ(request(device, DeviceKind::iPhone, wrong).error(), PairingError::invalidProof);
  EXPECT_EQ(coordinator.currentState(), PairingState::Value(PairingState::Rejected{PairingError::invalidProof}));
  const auto challenge = request(device);
  ASSERT_TRUE(challenge);
  // A second device with the same invitation: refused, while the first one's pairing stays.
  Device intruder = device;
  intruder.keys = SoftwareKeyPair::generate();
  EXPECT_EQ(request(intruder).error(), PairingError::invitationAlreadyUsed);
  EXPECT_EQ(coordinator.currentState(),
            PairingState::Value(PairingState::Rejected{PairingError::invitationAlreadyUsed}));
  EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::pairingStarted, Kind::pairingRejected, Kind::invitationReused}));
  ASSERT_TRUE(coordinator.confirm(PairingSide::client, *challenge));
  const auto done = coordinator.confirm(PairingSide::agent, *challenge);
  ASSERT_TRUE(done);
  EXPECT_EQ(std::get<PairingState::Paired>(*done).device.id, deviceID(device.keys->signingPublicKey().span()));

  // Expiry: once the invitation lapses it is simply unknown.
  const Device late(inviteText());
  clock.advance(std::chrono::seconds(181));
  EXPECT_EQ(request(late).error(), PairingError::invalidProof);
}

TEST_F(CoordinatorTest, ConfirmationRefusals) {
  const Device device(inviteText());
  const auto challenge = *request(device);
  // The right symbols with another digest are a mismatch.
  auto other = challenge;
  other.digest.data[20] ^= 1;
  EXPECT_EQ(std::get<PairingError>(coordinator.confirm(PairingSide::client, other).error()),
            PairingError::fingerprintMismatch);
  EXPECT_EQ(audit->all().back().kind, Kind::fingerprintMismatch);
  EXPECT_EQ(audit->all().back().fingerprintDigest, challenge.digest);

  const Device late(inviteText());
  const auto lateChallenge = *request(late);
  clock.advance(std::chrono::milliseconds(119900));
  ASSERT_TRUE(coordinator.confirm(PairingSide::client, lateChallenge));
  clock.advance(std::chrono::milliseconds(100));
  EXPECT_EQ(std::get<PairingError>(coordinator.confirm(PairingSide::agent, lateChallenge).error()),
            PairingError::confirmationTimeout);
  EXPECT_EQ(audit->all().back().outcome, Outcome::failed);

  const Device refused(inviteText());
  const auto refusedChallenge = *request(refused);
  ASSERT_TRUE(coordinator.reject(PairingSide::agent));
  EXPECT_EQ(std::get<PairingError>(coordinator.confirm(PairingSide::client, refusedChallenge).error()),
            PairingError::noPairingInProgress);
  EXPECT_EQ(coordinator.currentState(), PairingState::Value(PairingState::Rejected{PairingError::rejectedByUser}));

  const Device abandoned(inviteText());
  const auto abandonedChallenge = *request(abandoned);
  (void)inviteText();
  EXPECT_EQ(std::get<PairingError>(coordinator.confirm(PairingSide::client, abandonedChallenge).error()),
            PairingError::noPairingInProgress);
}

TEST_F(CoordinatorTest, AFailedSaveKeepsBothConfirmations) {
  const Device device(inviteText());
  const auto challenge = *request(device);
  ASSERT_TRUE(coordinator.confirm(PairingSide::agent, challenge));
  storage->failSaves = true;
  const auto failed = coordinator.confirm(PairingSide::client, challenge);
  EXPECT_EQ(std::get<TrustStorageFailure>(failed.error()), TrustStorageFailure::keychain(-61));
  EXPECT_EQ(kinds().back(), Kind::pairingStarted);
  EXPECT_EQ(coordinator.currentState(), PairingState::Value(PairingState::Verifying{challenge, true, false}));
  storage->failSaves = false;
  EXPECT_TRUE(std::holds_alternative<PairingState::Paired>(*coordinator.confirm(PairingSide::agent, challenge)));
}

}  // namespace
}  // namespace qv::security
