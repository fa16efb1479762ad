// Walks arbitrary bytes as a protocol-buffer message: every visited payload lies inside the input, and
// the single-field readers agree with the walk.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "AIService/readers/Protobuf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> message(data, size);
  std::optional<std::uint64_t> firstVarint;
  qv::ai::protobufFields(message, [&](std::uint64_t number, int wireType, std::uint64_t value, qv::ai::ProtobufBytes payload) {
    if (wireType == 2 && !payload.empty() && (payload.data() < data || payload.data() + payload.size() > data + size)) std::abort();
    if (wireType == 0 && number == 1 && !firstVarint) firstVarint = value;
  });
  if (qv::ai::protobufVarint(1, message) != firstVarint) std::abort();
  qv::ai::protobufPath({2, 1, 8}, message);
  return 0;
}
