// Feeds arbitrary bytes, in arbitrary chunks, to the link's record buffer: every record cut must encode back
// to the bytes it took, and the buffer must never hold more than one incomplete record and one chunk.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "TransportKit/InboundFrameBuffer.h"
#include "TransportKit/NetworkLink.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv::transport;
  if (size == 0) return 0;
  // The first byte chooses the chunk size, so records are split at every position somewhere.
  const std::size_t chunk = static_cast<std::size_t>(data[0] % 64) + 1;
  std::span<const std::uint8_t> input(data + 1, size - 1);
  InboundFrameBuffer buffer(256, 64);
  std::vector<std::uint8_t> consumed;
  std::size_t offset = 0;
  while (offset < input.size()) {
    const std::size_t take = std::min(chunk, input.size() - offset);
    buffer.append(input.subspan(offset, take));
    offset += take;
    for (;;) {
      auto next = buffer.next();
      if (!next) return 0;  // a header fault ends the link
      if (!*next) break;
      const auto encoded = ConnectionWriter::encode({FrameWrite{(*next)->frame, (*next)->channelID}});
      consumed.insert(consumed.end(), encoded.begin(), encoded.end());
    }
    if (buffer.storedBytes() > 64 + InboundFrameBuffer::recordOverhead + 256 + chunk) std::abort();
  }
  if (consumed.size() > input.size()) std::abort();
  if (!consumed.empty() && std::memcmp(consumed.data(), input.data(), consumed.size()) != 0) std::abort();
  return 0;
}
