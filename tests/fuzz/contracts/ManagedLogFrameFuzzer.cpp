// Reads arbitrary bytes as a managed-process log frame; whatever reads must write back to a frame of
// the same length that reads the same again.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "contracts/ProcessServicePort.h"

using namespace qv::contracts;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const auto frame = ManagedLogFraming::decode(bytes);
  if (!frame) {
    if (size >= static_cast<std::size_t>(ManagedLogFraming::headerLength)) std::abort();
    return 0;
  }
  const auto again = ManagedLogFraming::encode(frame->sequence, frame->at, frame->stream, frame->droppedBefore,
                                               frame->bytes.span());
  if (again.size() != size) std::abort();
  const auto reread = ManagedLogFraming::decode(again.span());
  if (!reread || !(*reread == *frame)) std::abort();
  return 0;
}
