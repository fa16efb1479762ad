// Cuts signalling frames out of arbitrary buffers and reads every payload as the bodies a node sends; a frame
// cut must encode back to the bytes it took, and a body read must read again from its own encoding.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "RendezvousClient/SignalingFrame.h"
#include "RendezvousClient/SignalingMessages.h"

namespace {

template <class Body>
void readBack(const qv::rendezvous::SignalingCoder& coder, const qv::Bytes& payload) {
  const auto body = coder.decode<Body>(payload);
  if (!body) return;
  const auto again = coder.decode<Body>(coder.encode(*body));
  if (!again || !(*again == *body)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv::rendezvous;
  const SignalingCoder coder;
  for (const std::int64_t limit : {std::int64_t{64}, std::int64_t{16384}}) {
    std::span<const std::uint8_t> buffer(data, size);
    while (true) {
      const auto decoded = SignalingFrame::decode(buffer, limit);
      if (!decoded || !*decoded) break;
      const auto& cut = **decoded;
      if (cut.consumed > limit || static_cast<std::size_t>(cut.consumed) > buffer.size()) std::abort();
      const auto again = cut.frame.encoded();
      if (again.size() != static_cast<std::size_t>(cut.consumed) ||
          std::memcmp(again.data.data(), buffer.data(), again.size()) != 0)
        std::abort();
      readBack<SignalingHello>(coder, cut.frame.payload);
      readBack<LookupResult>(coder, cut.frame.payload);
      readBack<SignalDelivery>(coder, cut.frame.payload);
      readBack<RelayReservation>(coder, cut.frame.payload);
      readBack<SignalingServerError>(coder, cut.frame.payload);
      buffer = buffer.subspan(static_cast<std::size_t>(cut.consumed));
    }
  }
  return 0;
}
