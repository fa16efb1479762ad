// Writing and reading the binary chunk forms of transfers.
#include "contracts/UploadEnvelope.h"

#include <algorithm>

namespace qv::contracts {

namespace {

constexpr std::size_t uuidLength = 16;

void appendChunk(qv::Bytes& out, const TransferChunkDTO& chunk) {
  qv::putBigEndian(out, static_cast<std::uint64_t>(chunk.offset));
  out.data.insert(out.data.end(), chunk.bytes.begin(), chunk.bytes.end());
}

}  // namespace

qv::Bytes TransferChunkDTO::encoded() const {
  qv::Bytes out;
  out.data.reserve(headerLength + bytes.size());
  appendChunk(out, *this);
  return out;
}

std::optional<TransferChunkDTO> TransferChunkDTO::decode(std::span<const std::uint8_t> binary) {
  if (binary.size() < headerLength) return std::nullopt;
  return TransferChunkDTO{static_cast<std::int64_t>(qv::getBigEndian<std::uint64_t>(binary, 0)),
                          qv::Bytes(binary.subspan(headerLength))};
}

qv::Bytes UploadChunkEnvelope::encoded() const {
  qv::Bytes out;
  out.data.reserve(headerLength + chunk.bytes.size());
  out.data.insert(out.data.end(), transfer.bytes.begin(), transfer.bytes.end());
  appendChunk(out, chunk);
  return out;
}

std::optional<UploadChunkEnvelope> UploadChunkEnvelope::decode(std::span<const std::uint8_t> binary) {
  if (binary.size() < uuidLength) return std::nullopt;
  auto chunk = TransferChunkDTO::decode(binary.subspan(uuidLength));
  if (!chunk) return std::nullopt;
  UploadChunkEnvelope envelope;
  std::copy_n(binary.begin(), uuidLength, envelope.transfer.bytes.begin());
  envelope.chunk = std::move(*chunk);
  return envelope;
}

}  // namespace qv::contracts
