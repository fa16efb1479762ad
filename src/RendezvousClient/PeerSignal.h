// What one device signals to another through a node: relay and direct path offers and pairing
// introductions, and the envelope in which a device that is not yet paired sends its keys along.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "RendezvousClient/SignalingMessages.h"
#include "core/Bytes.h"
#include "core/Record.h"
#include "core/Time.h"

namespace qv::rendezvous {

struct PeerSignal {
  struct RelayOffer {
    // The 16-byte relay token the sender reserved.
    qv::Bytes token;
    std::vector<RelayEndpoint> endpoints;
    friend bool operator==(const RelayOffer&, const RelayOffer&) = default;
  };
  struct DirectOffer {
    std::vector<SignalingCandidate> candidates;
    // The sender's address-mapping class, in the sender's words.
    std::optional<std::string> mapping;
    friend bool operator==(const DirectOffer&, const DirectOffer&) = default;
  };
  struct PairingIntroduction {
    // Examined by the pairing gate together with the sender's identifier.
    qv::Bytes invitation;
    friend bool operator==(const PairingIntroduction&, const PairingIntroduction&) = default;
  };

  std::int64_t version = currentVersion;
  // Milliseconds since 1970 on the sender's clock.
  std::int64_t sentAt = 0;
  std::optional<RelayOffer> relay;
  std::optional<DirectOffer> direct;
  std::optional<PairingIntroduction> pairing;

  static constexpr std::int64_t currentVersion = 1;
  // Both ways: a sender's clock may run this far ahead as well as behind.
  static constexpr std::chrono::seconds freshnessWindow{20};

  // The send time is kept in whole milliseconds, its fraction dropped towards zero.
  static PeerSignal make(std::int64_t version, qv::Timestamp sentAt, std::optional<RelayOffer> relay,
                         std::optional<DirectOffer> direct, std::optional<PairingIntroduction> pairing);

  bool isFresh(qv::Timestamp now) const;

  friend bool operator==(const PeerSignal&, const PeerSignal&) = default;
};
QV_RECORD(PeerSignal::RelayOffer, token, endpoints)
QV_RECORD(PeerSignal::DirectOffer, candidates, mapping)
QV_RECORD(PeerSignal::PairingIntroduction, invitation)
QV_RECORD(PeerSignal, version, sentAt, relay, direct, pairing)

// The JSON form of a peer signal: sorted keys, compact, base64 bytes; reading gives none on any fault.
namespace PeerSignalCoder {
qv::Bytes encode(const PeerSignal& signal);
std::optional<PeerSignal> decode(std::span<const std::uint8_t> body);
}  // namespace PeerSignalCoder

// "QVP1", the signing key and the agreement key each after a 16-bit length, then the sealed box.
namespace PairingSignalEnvelope {

inline constexpr std::string_view magic = "QVP1";

struct Opened {
  qv::Bytes signingKey;
  qv::Bytes agreementKey;
  qv::Bytes sealed;
  friend bool operator==(const Opened&, const Opened&) = default;
};

// Keys longer than 65,535 bytes are a programming error.
qv::Bytes make(std::span<const std::uint8_t> signingKey, std::span<const std::uint8_t> agreementKey,
               std::span<const std::uint8_t> sealed);
// None unless both keys and the sealed box are non-empty and the lengths fit the body.
std::optional<Opened> open(std::span<const std::uint8_t> body);

}  // namespace PairingSignalEnvelope

}  // namespace qv::rendezvous
