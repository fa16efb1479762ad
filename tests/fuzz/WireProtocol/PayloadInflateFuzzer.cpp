// Inflates arbitrary compressed payloads, and compresses arbitrary ones and inflates them back.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "WireProtocol/PayloadCompression.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv::wire;
  const std::span<const std::uint8_t> input(data, size);
  if (auto inflated = PayloadCompression::decompress(input)) {
    // Success means exactly the declared length, which the limit bounds.
    if (inflated->size() != qv::getBigEndian<std::uint32_t>(input, 0) ||
        inflated->size() > PayloadCompression::decompressionLimit)
      std::abort();
  }
  if (auto compressed = PayloadCompression::compress(input)) {
    if (compressed->size() >= size) std::abort();
    auto restored = PayloadCompression::decompress(*compressed);
    if (!restored || restored->data != std::vector<std::uint8_t>(input.begin(), input.end())) std::abort();
  }
  return 0;
}
