// The four payloads of pairing a new device, and the reasons a pairing fails.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/Bytes.h"
#include "core/Enum.h"
#include "core/Record.h"
#include "WireProtocol/Handshake.h"

namespace qv::wire {

QV_ENUM(PairingFailure, invalidProof, invitationExpired, invitationAlreadyUsed, fingerprintMismatch, rejectedByUser,
        confirmationTimeout, noPairingInProgress)

// Message 0x0006: the device redeems an invitation and proves it holds the invitation's secret.
struct PairingRequest {
  qv::Bytes invitationID;
  qv::Bytes proof;
  qv::Bytes clientSigningKey;
  qv::Bytes clientAgreementKey;
  DeviceDescriptor device;
  friend bool operator==(const PairingRequest&, const PairingRequest&) = default;
};
QV_RECORD(PairingRequest, invitationID, proof, clientSigningKey, clientAgreementKey, device)

// Message 0x0007: the channel fingerprint both people compare.
struct PairingChallenge {
  std::vector<std::string> fingerprintSymbols;
  qv::Bytes fingerprintDigest;
  friend bool operator==(const PairingChallenge&, const PairingChallenge&) = default;
};
QV_RECORD(PairingChallenge, fingerprintSymbols, fingerprintDigest)

// Message 0x0008: the device's user accepted or declined the symbols.
struct PairingConfirmation {
  qv::Bytes fingerprintDigest;
  bool confirmed = false;
  friend bool operator==(const PairingConfirmation&, const PairingConfirmation&) = default;
};
QV_RECORD(PairingConfirmation, fingerprintDigest, confirmed)

// Message 0x0009: the agent's descriptor when paired, the reason when not.
struct PairingOutcome {
  bool paired = false;
  std::optional<DeviceDescriptor> agent;
  std::optional<PairingFailure> failure;

  static PairingOutcome succeeded(DeviceDescriptor agent) { return {true, std::move(agent), std::nullopt}; }
  static PairingOutcome failed(PairingFailure failure) { return {false, std::nullopt, failure}; }

  friend bool operator==(const PairingOutcome&, const PairingOutcome&) = default;
};
QV_RECORD(PairingOutcome, paired, agent, failure)

}  // namespace qv::wire
