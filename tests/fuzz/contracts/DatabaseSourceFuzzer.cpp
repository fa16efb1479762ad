// Reads arbitrary text as a database source, whose reader is written by hand; whatever reads must
// write and read back to the same source.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "contracts/DatabaseContracts.h"
#include "core/Coder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto source = qv::decodeText<qv::contracts::DatabaseSourceDTO>(text);
  if (!source) return 0;
  const auto written = qv::encodeText(*source);
  if (!written) std::abort();
  const auto again = qv::decodeText<qv::contracts::DatabaseSourceDTO>(*written);
  if (!again || !(*again == *source)) std::abort();
  return 0;
}
