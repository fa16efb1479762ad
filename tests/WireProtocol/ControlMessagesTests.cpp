// JSON forms of the activity feed, diagnostics, delegation, control-event, pairing and echo payloads.
#include <gtest/gtest.h>

#include "WireProtocol/AgentJournalMessages.h"
#include "WireProtocol/ControlEvents.h"
#include "WireProtocol/LatencyEcho.h"
#include "WireProtocol/PairingMessages.h"
#include "WireProtocol/WireCodec.h"
#include "WireProtocol/WireCodecTestSupport.h"

namespace qv::wire {
namespace {

using qv::domain::AgentAbility;
using qv::domain::AgentPermissions;

using testing::codec;
using testing::decodeText;

template <class T>
std::string encodeText(const T& value) {
  auto bytes = codec.encode(value);
  EXPECT_TRUE(bytes.has_value());
  return bytes ? std::string(bytes->asText()) : std::string();
}

TEST(ControlMessagesTests, JournalRequestNeedsItsLimit) {
  EXPECT_EQ(decodeText<AgentJournalRequest>(R"({"limit":50})"), (AgentJournalRequest{std::nullopt, 50}));
  EXPECT_FALSE(decodeText<AgentJournalRequest>(R"({"after":7})").has_value());
  EXPECT_EQ(encodeText(AgentJournalRequest{7, 3}), R"({"after":7,"limit":3})");
}

TEST(ControlMessagesTests, JournalEntryKeepsAnUnknownEventString) {
  const auto entry = decodeText<AgentJournalEntryDTO>(R"({"sequence":4,"occurredAt":1000,"event":"deviceTeleported"})");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->journalEvent(), std::nullopt);
  EXPECT_EQ(encodeText(*entry), R"({"sequence":4,"occurredAt":1000,"event":"deviceTeleported"})");

  const auto paired = AgentJournalEntryDTO::make(5, qv::timestampFromMicroseconds(0), AgentJournalEvent::devicePaired, "");
  EXPECT_EQ(paired.journalEvent(), AgentJournalEvent::devicePaired);
  EXPECT_EQ(encodeText(paired), R"({"sequence":5,"occurredAt":0,"event":"devicePaired","subject":""})");
}

TEST(ControlMessagesTests, DiagnosticsRequestPeriodIsOptional) {
  EXPECT_EQ(decodeText<AgentDiagnosticsRequest>("{}"), AgentDiagnosticsRequest{});
  EXPECT_EQ(decodeText<AgentDiagnosticsRequest>(R"({"period":3600})"), AgentDiagnosticsRequest{3600});
  EXPECT_EQ(encodeText(AgentDiagnosticsRequest{}), "{}");
}

TEST(ControlMessagesTests, DelegationResponseOutcomes) {
  using Outcome = SubmitDelegationResponse::Outcome;
  EXPECT_EQ(decodeText<SubmitDelegationResponse>(R"({"outcome":"approved","grantedCapabilities":47})"),
            (SubmitDelegationResponse{Outcome::approved, qv::domain::CapabilitySet::watch}));
  EXPECT_EQ(decodeText<SubmitDelegationResponse>(R"({"outcome":"invalid"})"),
            (SubmitDelegationResponse{Outcome::invalid, std::nullopt}));
  EXPECT_FALSE(decodeText<SubmitDelegationResponse>(R"({"outcome":"maybe"})").has_value());
  EXPECT_EQ(encodeText(SubmitDelegationResponse{Outcome::timedOut, std::nullopt}), R"({"outcome":"timedOut"})");
}

TEST(ControlMessagesTests, ControlEvents) {
  const auto permissions =
      decodeText<AgentPermissionsChangedEvent>(R"({"permissions":{"enterSecrets":true,"teleport":true,"EnterSecrets":true}})");
  ASSERT_TRUE(permissions.has_value());
  EXPECT_EQ(permissions->agentPermissions(), AgentPermissions::none.setting(AgentAbility::enterSecrets, true));
  const auto off = decodeText<AgentPermissionsChangedEvent>(R"({"permissions":{"enterSecrets":false}})");
  EXPECT_EQ(off->agentPermissions(), AgentPermissions::none);
  EXPECT_EQ(AgentPermissionsChangedEvent::make(AgentPermissions::all).permissions.size(), 7u);

  EXPECT_TRUE(AccessRevokedEvent{"ACCESS_REVOKED"}.isAccessRevoked());
  EXPECT_FALSE(AccessRevokedEvent{"access_revoked"}.isAccessRevoked());
  EXPECT_FALSE(AccessRevokedEvent{""}.isAccessRevoked());

  EXPECT_EQ(encodeText(RendezvousEndpointsChangedEvent{}), R"({"endpoints":{"entries":[]}})");
}

TEST(ControlMessagesTests, PairingOutcomesAndFailures) {
  const DeviceDescriptor agent{"A", "mac", "Studio", "1.0", std::nullopt};
  EXPECT_EQ(encodeText(PairingOutcome::succeeded(agent)),
            R"({"paired":true,"agent":{"deviceID":"A","kind":"mac","displayName":"Studio","appVersion":"1.0"}})");
  EXPECT_EQ(encodeText(PairingOutcome::failed(PairingFailure::invitationExpired)),
            R"({"paired":false,"failure":"invitationExpired"})");
  EXPECT_EQ(decodeText<PairingOutcome>(R"({"paired":false})"), (PairingOutcome{false, std::nullopt, std::nullopt}));
  EXPECT_FALSE(decodeText<PairingOutcome>(R"({"failure":"invalidProof"})").has_value());
  EXPECT_FALSE(decodeText<PairingOutcome>(R"({"paired":false,"failure":"InvalidProof"})").has_value());
  EXPECT_FALSE(decodeText<PairingOutcome>(R"({"paired":false,"failure":"lost"})").has_value());

  const std::string emptyChallenge = R"({"fingerprintSymbols":[],"fingerprintDigest":""})";
  EXPECT_EQ(encodeText(PairingChallenge{}), emptyChallenge);
  EXPECT_EQ(decodeText<PairingChallenge>(emptyChallenge), PairingChallenge{});
}

TEST(ControlMessagesTests, APairingRequestMissingAnyKeyFailsWhole) {
  const PairingRequest request{qv::Bytes{1}, qv::Bytes{2}, qv::Bytes{3}, qv::Bytes{4}, {"D", "phone", "P", "2", std::nullopt}};
  const auto full = qv::encode(request);
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(decodeText<PairingRequest>(full->dump()), request);
  for (const char* key : {"invitationID", "proof", "clientSigningKey", "clientAgreementKey", "device"}) {
    SCOPED_TRACE(key);
    qv::Json partial = *full;
    partial.erase(key);
    EXPECT_FALSE(decodeText<PairingRequest>(partial.dump()).has_value());
  }
}

TEST(ControlMessagesTests, LatencyEchoPayload) {
  EXPECT_EQ(encodeText(LatencyEchoPayload{7}), R"({"sequence":7})");
  EXPECT_EQ(encodeText(LatencyEchoPayload{7}).size(), 14u);
  EXPECT_FALSE(decodeText<LatencyEchoPayload>("{}").has_value());
}

}  // namespace
}  // namespace qv::wire
