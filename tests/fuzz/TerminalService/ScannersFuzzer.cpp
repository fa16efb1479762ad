// Feeds arbitrary program output, cut in two at a point taken from the input, to every scanner of the
// output path: nothing may crash, split and whole input must scan alike, and the bounds hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "TerminalService/OSCScanner.h"
#include "TerminalService/PlainOutput.h"
#include "TerminalService/PrivateModeScanner.h"
#include "TerminalService/SecretPromptDetector.h"
#include "TerminalService/Submissions.h"
#include "TerminalService/TerminalLinkShim.h"
#include "TerminalService/TypedInput.h"
#include "core/Text.h"

using namespace qv::terminal;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);

  std::vector<std::string> whole;
  std::vector<std::string> split;
  OSCScanner first;
  first.scan(bytes, [&](std::string_view payload) { whole.emplace_back(payload); });
  OSCScanner second;
  second.scan(bytes.first(cut), [&](std::string_view payload) { split.emplace_back(payload); });
  second.scan(bytes.subspan(cut), [&](std::string_view payload) { split.emplace_back(payload); });
  if (whole != split) std::abort();
  for (const auto& payload : whole) {
    if (payload.size() > OSCScanner::payloadLimit * 3) std::abort();
    if (!qv::text::isValidUtf8(payload)) std::abort();
    (void)terminalTitle(payload);
    (void)TerminalLinkShim::linkRequest(payload, "0123456789abcdef0123456789abcdef");
  }

  PrivateModeScanner modes;
  modes.scan(bytes);
  PrivateModeScanner modesSplit;
  modesSplit.scan(bytes.first(cut));
  modesSplit.scan(bytes.subspan(cut));
  if (modes.restoreState() != modesSplit.restoreState() || modes.isLineDrawing != modesSplit.isLineDrawing) std::abort();
  if (modes.keyframeModes.size() != PrivateModeScanner::defaultKeyframeModes().size()) std::abort();
  PrivateModeScanner restored;
  restored.scan(modes.restoreSequence());
  (void)restored;

  const std::string plain = PlainOutput::text(bytes);
  if (!qv::text::isValidUtf8(plain)) std::abort();
  if (auto hint = SecretPromptDetector::hint(bytes); hint && qv::text::graphemeCount(*hint) > SecretPromptDetector::hintLength) {
    std::abort();
  }

  TypedInput typed;
  typed.record(bytes, qv::Timestamp{});
  if (typed.command.size() > TypedInput::commandLimit) std::abort();

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto [remaining, paths] = Submissions::separateAttachments(text);
  const auto paste = Submissions::pasteBytes(remaining, true);
  // Only the frame's own escapes remain.
  std::size_t escapes = 0;
  for (const auto byte : paste) escapes += byte == 0x1B;
  if (escapes != 2) std::abort();
  return 0;
}
