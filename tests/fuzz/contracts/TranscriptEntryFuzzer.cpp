// Reads arbitrary text as a transcript entry payload; an entry that reads must write a text that reads
// back to the same entry, and its conversions back to the domain must hold.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "contracts/AITranscriptContracts.h"
#include "core/Coder.h"

using namespace qv::contracts;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto entry = qv::decodeText<TranscriptEntryDTO>(text, qv::CodingContext::wire());
  if (!entry) return 0;
  const auto written = qv::encodeText(*entry, qv::CodingContext::wire());
  if (!written) std::abort();
  const auto again = qv::decodeText<TranscriptEntryDTO>(*written, qv::CodingContext::wire());
  if (!again || !(*again == *entry)) std::abort();
  if (entry->change) (void)entry->change->fileChange().limited(8, 64);
  if (entry->task &&
      entry->task->toolBackgroundTask().steps().size() > qv::domain::ToolBackgroundTask::stepLimit)
    std::abort();
  if (entry->form) (void)entry->form->toolQuestionForm().summary();
  if (entry->notice) (void)entry->notice->notice();
  (void)entry->awaitsAnswer();
  return 0;
}
