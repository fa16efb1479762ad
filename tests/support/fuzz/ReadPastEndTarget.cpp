// A fuzz entry point with a planted read one byte past its input, so the blind driver's own check can
// show that such a read is caught by the address sanitizer.
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const volatile std::uint8_t* bytes = data;
  return bytes[size] == 0xff ? 1 : 0;
}
