// Reads arbitrary text as a provider timestamp: it never fails, and whatever reads lies in the years 0 to
// 9999.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "CICDKit/ProviderTimestamp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto parsed = qv::cicd::parseProviderTimestamp(text)) {
    const auto micros = qv::microsecondsSince1970(*parsed);
    // Year 0 less a day of offset, up to year 10000 plus one.
    if (micros < -62'167'305'600'000'000 || micros > 253'402'387'200'000'000) std::abort();
  }
  return 0;
}
