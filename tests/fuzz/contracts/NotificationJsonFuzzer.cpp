// Reads arbitrary text as the notification payloads whose readers have rules of their own (the tolerant
// event kind, the Live Activity state's lenient endings); whatever reads must write and read back equal.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "contracts/LiveActivityContracts.h"
#include "contracts/NotificationPayload.h"
#include "core/Coder.h"

namespace {

template <class T>
void roundTrip(std::string_view text) {
  const auto value = qv::decodeText<T>(text);
  if (!value) return;
  const auto written = qv::encodeText(*value);
  // Only a text the wire cannot carry (invalid UTF-8) may fail to write.
  if (!written) return;
  const auto again = qv::decodeText<T>(*written);
  if (!again || !(*again == *value)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  roundTrip<qv::contracts::NotificationPayload>(text);
  roundTrip<qv::contracts::LiveActivityStateDTO>(text);
  return 0;
}
