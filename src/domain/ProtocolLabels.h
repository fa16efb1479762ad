// The fixed ASCII labels mixed into every security derivation; the agent and every device share them.
#pragma once

#include <string_view>

namespace qv::domain::labels {

// Salt of the session key shared by two agreement keys.
inline constexpr std::string_view session = "quorvantel/session";
// Prefix of the secret hashed into a pairing invitation's identifier.
inline constexpr std::string_view pairingIdentifier = "quorvantel/pairing-id/v1";
// First bytes of the message a pairing proof authenticates.
inline constexpr std::string_view pairingProof = "quorvantel/pairing-proof/v1";
// First bytes of the channel fingerprint's hashed input.
inline constexpr std::string_view channelFingerprint = "quorvantel/channel-fp";
// Salt of the key that seals push bodies.
inline constexpr std::string_view notification = "quorvantel/notification";
// Salt of the key that seals signals left at a rendezvous node.
inline constexpr std::string_view signal = "quorvantel/signal";
// First bytes of the content a delegation's signature covers.
inline constexpr std::string_view delegation = "quorvantel/delegation/v1";
// First bytes of what the device signs to prove its key to a rendezvous node; the nodes use the same.
inline constexpr std::string_view rendezvousProve = "quorvantel/rendezvous-prove/v1";

static_assert(session.size() == 18);
static_assert(pairingIdentifier.size() == 24);
static_assert(pairingProof.size() == 27);
static_assert(channelFingerprint.size() == 21);
static_assert(notification.size() == 23);
static_assert(signal.size() == 17);
static_assert(delegation.size() == 24);
static_assert(rendezvousProve.size() == 30);

}  // namespace qv::domain::labels
