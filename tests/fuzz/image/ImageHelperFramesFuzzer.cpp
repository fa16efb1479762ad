// Feeds arbitrary bytes to both frame readers of the image helper: nothing may crash, and whatever one
// reads is written back exactly as it came and reads back the same.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/image/ImageHelperProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace protocol = qv::platform::ImageHelperProtocol;
  const std::span<const std::uint8_t> frame(data, size);
  if (const auto request = protocol::decodeRequest(frame)) {
    const auto again = protocol::encode(*request);
    if (!again || !std::equal(again->begin(), again->end(), frame.begin(), frame.end())) std::abort();
  }
  if (const auto answer = protocol::decodeAnswer(frame)) {
    const auto again = protocol::encode(*answer);
    if (!again || !std::equal(again->begin(), again->end(), frame.begin(), frame.end())) std::abort();
  }
  return 0;
}
