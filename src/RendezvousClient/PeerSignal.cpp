// Peer signals: their freshness and their coder, and the pairing signal envelope.
#include "RendezvousClient/PeerSignal.h"

#include <algorithm>

#include "core/Error.h"

namespace qv::rendezvous {

PeerSignal PeerSignal::make(std::int64_t version, qv::Timestamp sentAt, std::optional<RelayOffer> relay,
                            std::optional<DirectOffer> direct, std::optional<PairingIntroduction> pairing) {
  // Integer division truncates towards zero, before 1970 too.
  const std::int64_t milliseconds = qv::microsecondsSince1970(sentAt) / 1000;
  return PeerSignal{version, milliseconds, std::move(relay), std::move(direct), std::move(pairing)};
}

bool PeerSignal::isFresh(qv::Timestamp now) const {
  if (version != currentVersion) return false;
  // In microseconds and 128 bits: a sender's sentAt may be any 64-bit number.
  const __int128 difference =
      static_cast<__int128>(qv::microsecondsSince1970(now)) - static_cast<__int128>(sentAt) * 1000;
  const __int128 window = std::chrono::duration_cast<std::chrono::microseconds>(freshnessWindow).count();
  return difference >= -window && difference <= window;
}

qv::Bytes PeerSignalCoder::encode(const PeerSignal& signal) {
  return SignalingCoder().encode(signal);
}

std::optional<PeerSignal> PeerSignalCoder::decode(std::span<const std::uint8_t> body) {
  auto decoded = SignalingCoder().decode<PeerSignal>(body);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

namespace {

void appendWithLength(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
  QV_PRECONDITION(bytes.size() <= UINT16_MAX);
  qv::putBigEndian(out, static_cast<std::uint16_t>(bytes.size()));
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// The non-empty field at `offset` after its 16-bit length; moves `offset` past it.
std::optional<qv::Bytes> takeWithLength(std::span<const std::uint8_t> body, std::size_t& offset) {
  if (body.size() < offset + 2) return std::nullopt;
  const std::size_t length = qv::getBigEndian<std::uint16_t>(body, offset);
  if (length == 0 || body.size() < offset + 2 + length) return std::nullopt;
  qv::Bytes field(body.subspan(offset + 2, length));
  offset += 2 + length;
  return field;
}

}  // namespace

qv::Bytes PairingSignalEnvelope::make(std::span<const std::uint8_t> signingKey,
                                      std::span<const std::uint8_t> agreementKey,
                                      std::span<const std::uint8_t> sealed) {
  qv::Bytes out = qv::Bytes::fromText(magic);
  out.data.reserve(magic.size() + 4 + signingKey.size() + agreementKey.size() + sealed.size());
  appendWithLength(out.data, signingKey);
  appendWithLength(out.data, agreementKey);
  out.data.insert(out.data.end(), sealed.begin(), sealed.end());
  return out;
}

std::optional<PairingSignalEnvelope::Opened> PairingSignalEnvelope::open(std::span<const std::uint8_t> body) {
  if (body.size() <= magic.size() || !std::equal(magic.begin(), magic.end(), body.begin()))
    return std::nullopt;
  std::size_t offset = magic.size();
  auto signingKey = takeWithLength(body, offset);
  if (!signingKey) return std::nullopt;
  auto agreementKey = takeWithLength(body, offset);
  if (!agreementKey || offset == body.size()) return std::nullopt;
  return Opened{std::move(*signingKey), std::move(*agreementKey), qv::Bytes(body.subspan(offset))};
}

}  // namespace qv::rendezvous
