// Reads arbitrary data as a whole watch ask and answer through the watch codec; whatever reads must write,
// and its written form must read and write again to the same bytes. The raw text also goes through the
// readers of terminal output the watch contracts offer (progress, log lines, error lines).
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "contracts/WatchLogTail.h"
#include "contracts/WatchMessageCodec.h"
#include "contracts/WatchProgress.h"
#include "core/Coder.h"
#include "core/Time.h"

namespace {

using namespace qv::contracts;

template <class Message>
void roundTrip(std::span<const std::uint8_t> data, auto decode) {
  const auto message = decode(data);
  if (!message) return;
  (void)label(*message);
  const auto written = WatchMessageCodec::encoded(*message);
  // Only a text JSON cannot carry (invalid UTF-8) may fail to write.
  if (!written) return;
  const auto again = decode(written->span());
  if (!again) std::abort();
  // Dates far from 1970 lose microseconds to the double they travel as; one round settles them.
  const auto rewritten = WatchMessageCodec::encoded(*again);
  if (!rewritten || !(*rewritten == *written)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  roundTrip<WatchAsk>(bytes, WatchMessageCodec::decodedAsk);
  roundTrip<WatchAnswer>(bytes, WatchMessageCodec::decodedAnswer);

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto progress = WatchProgress::fromOutput(text)) {
    if (progress->percent && (*progress->percent < 0 || *progress->percent > 100)) std::abort();
    if (progress->total && (*progress->total <= 0 || *progress->done > *progress->total)) std::abort();
  }
  const auto tail = WatchLogTail::fromOutput("fuzz", text, false, false, qv::Timestamp{});
  if (static_cast<std::int64_t>(tail.lines.size()) > WatchLogTail::maxLines) std::abort();
  for (const auto position : tail.errorLines)
    if (position < 0 || position >= static_cast<std::int64_t>(tail.lines.size())) std::abort();
  return 0;
}
