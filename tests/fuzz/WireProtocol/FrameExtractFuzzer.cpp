// Cuts frames out of arbitrary receive buffers; every frame cut must encode back to the bytes it took.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "WireProtocol/Frame.h"
#include "WireProtocol/Handshake.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv::wire;
  // A small limit as well as the standard one, so that both sides of the length check are reached.
  for (const std::uint32_t limit : {std::uint32_t{64}, ProtocolLimits::agentDefault.maxPayloadLength}) {
    std::span<const std::uint8_t> buffer(data, size);
    while (true) {
      auto extracted = Frame::extract(buffer, limit);
      if (!extracted || !*extracted) break;
      const ExtractedFrame& cut = **extracted;
      if (cut.consumed > buffer.size() || cut.frame.payload.size() > limit) std::abort();
      const qv::Bytes again = cut.frame.encoded();
      if (again.size() != cut.consumed || std::memcmp(again.data.data(), buffer.data(), cut.consumed) != 0) std::abort();
      buffer = buffer.subspan(cut.consumed);
    }
  }
  return 0;
}
