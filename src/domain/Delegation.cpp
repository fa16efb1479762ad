// The exact byte layout that a delegation's signature covers.
#include "domain/Delegation.h"

#include <cstdint>
#include <limits>
#include <span>
#include <string_view>

#include "domain/ProtocolLabels.h"

namespace qv::domain {
namespace {

// Marks the bytes as a delegation grant of this layout version; signer and verifier share it.
constexpr std::string_view label = labels::delegation;

bool appendBlock(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> block) {
  if (block.size() > std::numeric_limits<std::uint32_t>::max()) return false;
  qv::putBigEndian(out, static_cast<std::uint32_t>(block.size()));
  out.insert(out.end(), block.begin(), block.end());
  return true;
}

template <std::unsigned_integral U>
bool appendNumberBlock(std::vector<std::uint8_t>& out, U value) {
  std::vector<std::uint8_t> number;
  qv::putBigEndian(number, value);
  return appendBlock(out, number);
}

}  // namespace

std::optional<qv::Bytes> Delegation::signedBytes() const {
  return signedBytes(subjectSigningKey, subjectAgreementKey, issuer, capabilities, issuedAt, expiresAt);
}

std::optional<qv::Bytes> Delegation::signedBytes(const qv::Bytes& subjectSigningKey,
                                                 const qv::Bytes& subjectAgreementKey, const DeviceID& issuer,
                                                 CapabilitySet capabilities, qv::Timestamp issuedAt,
                                                 qv::Timestamp expiresAt) {
  std::vector<std::uint8_t> out(label.begin(), label.end());
  const std::string& issuerText = issuer.rawValue;
  const auto issuerBytes = std::span(reinterpret_cast<const std::uint8_t*>(issuerText.data()), issuerText.size());
  // Whole seconds rounded down, written as two's complement.
  const bool written = appendBlock(out, subjectSigningKey.span()) && appendBlock(out, subjectAgreementKey.span()) &&
                       appendBlock(out, issuerBytes) && appendNumberBlock(out, capabilities.rawValue) &&
                       appendNumberBlock(out, static_cast<std::uint64_t>(qv::floorSeconds(issuedAt))) &&
                       appendNumberBlock(out, static_cast<std::uint64_t>(qv::floorSeconds(expiresAt)));
  if (!written) return std::nullopt;
  return qv::Bytes(std::move(out));
}

}  // namespace qv::domain
