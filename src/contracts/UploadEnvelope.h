// The binary chunk forms of transfers: download chunks and upload chunk envelopes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "core/Bytes.h"
#include "core/Uuid.h"

namespace qv::contracts {

// Binary form: the offset as 8 big-endian two's-complement bytes, then the data bytes. No JSON form.
struct TransferChunkDTO {
  // The most bytes an unpaced chunk carries, and the bound of a paced one.
  static constexpr std::int64_t maximumLength = 262'144;
  static constexpr std::size_t headerLength = 8;

  std::int64_t offset = 0;
  qv::Bytes bytes;

  // Built in one allocation of the final size.
  qv::Bytes encoded() const;
  // None for fewer than 8 bytes; the offset's sign and the data length are the service's to check.
  static std::optional<TransferChunkDTO> decode(std::span<const std::uint8_t> binary);

  friend bool operator==(const TransferChunkDTO&, const TransferChunkDTO&) = default;
};

// Binary form: the transfer's 16 UUID bytes in text order, then the chunk's binary form.
struct UploadChunkEnvelope {
  static constexpr std::size_t headerLength = 16 + TransferChunkDTO::headerLength;

  qv::Uuid transfer;
  TransferChunkDTO chunk;

  qv::Bytes encoded() const;
  // None for fewer than 24 bytes.
  static std::optional<UploadChunkEnvelope> decode(std::span<const std::uint8_t> binary);

  friend bool operator==(const UploadChunkEnvelope&, const UploadChunkEnvelope&) = default;
};

}  // namespace qv::contracts
