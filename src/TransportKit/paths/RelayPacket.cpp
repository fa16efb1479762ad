// Relay packets and stream frames, byte by byte.
#include "TransportKit/paths/RelayPacket.h"

#include <algorithm>
#include <array>

namespace qv::transport {

namespace {

constexpr std::array<std::uint8_t, 4> magic{0x00, 0x52, 0x44, 0x56};
constexpr std::uint8_t version = 1;
constexpr std::uint8_t bindKind = 1;
constexpr std::uint8_t bindResultKind = 2;

}  // namespace

std::optional<RelayToken> RelayToken::make(qv::Bytes bytes) {
  if (bytes.size() != length) return std::nullopt;
  return RelayToken(std::move(bytes));
}

std::optional<RelayBindCode> relayBindCode(std::uint8_t raw) {
  if (raw > static_cast<std::uint8_t>(RelayBindCode::occupied)) return std::nullopt;
  return static_cast<RelayBindCode>(raw);
}

qv::Bytes RelayFraming::encode(const RelayPacket& packet) {
  const auto* result = std::get_if<relay_packet::BindResult>(&packet);
  const auto& token = result ? result->token : std::get<relay_packet::Bind>(packet).token;
  qv::Bytes bytes;
  bytes.data.assign(magic.begin(), magic.end());
  bytes.data.push_back(version);
  bytes.data.push_back(result ? bindResultKind : bindKind);
  bytes.data.push_back(result ? static_cast<std::uint8_t>(result->code) : 0);
  bytes.data.push_back(0);
  bytes.data.insert(bytes.data.end(), token.bytes().data.begin(), token.bytes().data.end());
  return bytes;
}

std::optional<RelayPacket> RelayFraming::decode(const qv::Bytes& bytes) {
  const auto& data = bytes.data;
  if (data.size() != packetLength || !std::equal(magic.begin(), magic.end(), data.begin())) return std::nullopt;
  if (data[4] != version || data[7] != 0) return std::nullopt;
  RelayToken token(qv::Bytes{std::vector<std::uint8_t>(data.begin() + 8, data.end())});
  if (data[5] == bindKind) return relay_packet::Bind{std::move(token)};
  if (data[5] != bindResultKind) return std::nullopt;
  const auto code = relayBindCode(data[6]);
  if (!code) return std::nullopt;
  return relay_packet::BindResult{std::move(token), *code};
}

std::optional<qv::Bytes> RelayFraming::frame(const qv::Bytes& datagram) {
  if (datagram.size() > maxFramedLength) return std::nullopt;
  qv::Bytes framed;
  framed.data.reserve(datagram.size() + 2);
  framed.data.push_back(static_cast<std::uint8_t>(datagram.size() >> 8));
  framed.data.push_back(static_cast<std::uint8_t>(datagram.size() & 0xFF));
  framed.data.insert(framed.data.end(), datagram.data.begin(), datagram.data.end());
  return framed;
}

std::vector<qv::Bytes> RelayFraming::deframe(std::vector<std::uint8_t>& buffer) {
  std::vector<qv::Bytes> datagrams;
  std::size_t offset = 0;
  while (buffer.size() - offset >= 2) {
    const std::size_t length = (std::size_t{buffer[offset]} << 8) | buffer[offset + 1];
    if (buffer.size() - offset - 2 < length) break;
    const auto start = buffer.begin() + static_cast<std::ptrdiff_t>(offset + 2);
    datagrams.push_back(qv::Bytes{std::vector<std::uint8_t>(start, start + static_cast<std::ptrdiff_t>(length))});
    offset += 2 + length;
  }
  buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(offset));
  return datagrams;
}

}  // namespace qv::transport
