// Reads arbitrary text as a push's user-info dictionary; an envelope that reads must write user-info
// entries that read back to the same envelope.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "contracts/PushEnvelope.h"
#include "core/Coder.h"

using namespace qv::contracts;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto json = qv::parseJson(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!json) return 0;
  const auto envelope = PushEnvelope::fromUserInfo(*json);
  (void)OpenedNotificationInfo::payload(*json);
  if (!envelope) return 0;
  qv::Json written = qv::Json::object();
  for (const auto& [key, value] : envelope->userInfo()) written[key] = value;
  const auto again = PushEnvelope::fromUserInfo(written);
  if (!again || !(*again == *envelope)) std::abort();
  return 0;
}
