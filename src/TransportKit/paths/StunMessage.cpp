// The binding request's fixed 128 bytes, and the response read attribute by attribute.
#include "TransportKit/paths/StunMessage.h"

#include <arpa/inet.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>

#include "core/Error.h"

namespace qv::transport {

namespace {

constexpr std::uint16_t bindingRequest = 0x0001;
constexpr std::uint16_t bindingSuccess = 0x0101;
constexpr std::uint16_t paddingAttribute = 0x0026;
constexpr std::uint16_t xorMappedAddress = 0x0020;
constexpr std::uint16_t otherAddress = 0x802C;
constexpr std::size_t paddingLength = StunMessage::requestLength - StunMessage::headerLength - 4;

void put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

std::uint16_t read16(const std::vector<std::uint8_t>& data, std::size_t offset) {
  return static_cast<std::uint16_t>((data[offset] << 8) | data[offset + 1]);
}

// Port and address of an address attribute's value; `mask` is the XOR sequence or all zeros.
std::optional<ReflectedEndpoint> decodeAddress(std::span<const std::uint8_t> value,
                                               const std::array<std::uint8_t, 16>& mask) {
  if (value.size() < 4) return std::nullopt;
  const std::size_t length = value[1] == 0x01 ? 4 : value[1] == 0x02 ? 16 : 0;
  if (length == 0 || value.size() < 4 + length) return std::nullopt;
  const auto port = static_cast<std::uint16_t>(((value[2] ^ mask[0]) << 8) | (value[3] ^ mask[1]));
  std::array<std::uint8_t, 16> address{};
  for (std::size_t index = 0; index < length; ++index) address[index] = value[4 + index] ^ mask[index];
  char text[INET6_ADDRSTRLEN] = {};
  if (!::inet_ntop(length == 4 ? AF_INET : AF_INET6, address.data(), text, sizeof text)) return std::nullopt;
  return ReflectedEndpoint{text, port};
}

}  // namespace

std::pair<qv::Bytes, qv::Bytes> StunMessage::makeRequest() {
  auto transaction = qv::Bytes(std::vector<std::uint8_t>(transactionLength));
  for (auto& byte : transaction.data) QV_PRECONDITION(::getrandom(&byte, 1, 0) == 1);
  return {encodeRequest(transaction), transaction};
}

qv::Bytes StunMessage::encodeRequest(const qv::Bytes& transaction) {
  QV_PRECONDITION(transaction.size() == transactionLength);
  std::vector<std::uint8_t> out;
  out.reserve(requestLength);
  put16(out, bindingRequest);
  put16(out, static_cast<std::uint16_t>(requestLength - headerLength));
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(magicCookie >> shift));
  out.insert(out.end(), transaction.data.begin(), transaction.data.end());
  put16(out, paddingAttribute);
  put16(out, static_cast<std::uint16_t>(paddingLength));
  out.resize(requestLength, 0);
  return qv::Bytes(std::move(out));
}

StunMessage::Parsed StunMessage::parse(const qv::Bytes& datagram, const qv::Bytes& transaction) {
  const auto& data = datagram.data;
  if (data.size() < headerLength || data.size() > maximumLength) return Failure::notStun;
  const std::size_t length = read16(data, 2);
  const std::uint32_t cookie = (std::uint32_t{read16(data, 4)} << 16) | read16(data, 6);
  if (read16(data, 0) != bindingSuccess || cookie != magicCookie || length % 4 != 0 ||
      data.size() < headerLength + length)
    return Failure::notStun;
  if (transaction.size() != transactionLength || !std::equal(data.begin() + 8, data.begin() + 20, transaction.data.begin()))
    return Failure::transactionMismatch;
  std::array<std::uint8_t, 16> mask{0x21, 0x12, 0xA4, 0x42};
  std::copy(transaction.data.begin(), transaction.data.end(), mask.begin() + 4);
  const std::array<std::uint8_t, 16> plain{};
  std::optional<ReflectedEndpoint> mapped, other;
  const std::size_t end = headerLength + length;
  std::size_t offset = headerLength;
  while (end - offset >= 4) {
    const auto type = read16(data, offset);
    const std::size_t size = read16(data, offset + 2);
    if (offset + 4 + size > end) break;
    const std::span<const std::uint8_t> value(data.data() + offset + 4, size);
    if (type == xorMappedAddress) mapped = decodeAddress(value, mask);
    if (type == otherAddress) other = decodeAddress(value, plain);
    offset += 4 + (size + 3) / 4 * 4;
    if (offset > end) break;
  }
  if (!mapped) return Failure::noMappedAddress;
  return Reflection{std::move(*mapped), std::move(other)};
}

}  // namespace qv::transport
