// Building and reading the binary frame of one managed-process log chunk.
#include "contracts/ProcessServicePort.h"

#include <algorithm>
#include <limits>

namespace qv::contracts::ManagedLogFraming {

qv::Bytes encode(std::uint64_t sequence, qv::Timestamp at, domain::LogStream stream, bool droppedBefore,
                 std::span<const std::uint8_t> bytes) {
  qv::Bytes frame;
  frame.data.reserve(static_cast<std::size_t>(headerLength) + bytes.size());
  qv::putBigEndian(frame, sequence);
  // Whole milliseconds, toward zero; nothing before 1970.
  const std::int64_t milliseconds = qv::microsecondsSince1970(at) / 1000;
  qv::putBigEndian(frame, static_cast<std::uint64_t>(milliseconds < 0 ? 0 : milliseconds));
  frame.data.push_back(static_cast<std::uint8_t>((stream == domain::LogStream::error ? 1 : 0) | (droppedBefore ? 2 : 0)));
  frame.data.insert(frame.data.end(), bytes.begin(), bytes.end());
  return frame;
}

qv::Bytes encode(const domain::LogChunk& chunk) {
  return encode(chunk.sequence, chunk.at, chunk.stream, chunk.droppedBefore, chunk.bytes.span());
}

std::optional<Frame> decode(std::span<const std::uint8_t> payload) {
  if (payload.size() < static_cast<std::size_t>(headerLength)) return std::nullopt;
  constexpr std::uint64_t latest = std::numeric_limits<std::int64_t>::max() / 1000;
  const std::uint64_t milliseconds = qv::getBigEndian<std::uint64_t>(payload, 8);
  const std::uint8_t flags = payload[16];
  return Frame{qv::getBigEndian<std::uint64_t>(payload, 0),
               qv::timestampFromMicroseconds(static_cast<std::int64_t>(std::min(milliseconds, latest)) * 1000),
               (flags & 1) != 0 ? domain::LogStream::error : domain::LogStream::output, (flags & 2) != 0,
               qv::Bytes(payload.subspan(static_cast<std::size_t>(headerLength)))};
}

}  // namespace qv::contracts::ManagedLogFraming
