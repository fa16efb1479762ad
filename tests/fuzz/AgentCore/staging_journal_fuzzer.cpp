// Feeds arbitrary text to the upload staging journal's reader: nothing may crash, and what reads must
// write back to text that reads the same entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "AgentCore/transfers/UploadStagingJournal.h"
#include "core/Coder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using Entries = std::vector<qv::agent::UploadStagingJournal::Entry>;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto entries = qv::decodeText<Entries>(text);
  if (!entries) return 0;
  auto written = qv::encodeText(*entries);
  if (!written) std::abort();
  auto again = qv::decodeText<Entries>(*written);
  if (!again || *again != *entries) std::abort();
  return 0;
}
