// Feeds arbitrary screen text to the prompt reader: nothing may crash, context stays within its fourteen
// lines, and a prompt's options and answers can always be worked out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "domain/TerminalPrompt.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view screen(reinterpret_cast<const char*>(data), size);
  const qv::domain::TerminalPromptReader reader;
  const auto prompt = reader.prompt(screen);
  if (!prompt) return 0;
  if (prompt->context.size() > 14) std::abort();
  if (prompt->optionCount() < static_cast<std::int64_t>(prompt->fixedOptions().size())) std::abort();
  (void)prompt->writeInReply();
  (void)prompt->writeInIsOwnAnswer();
  (void)prompt->answerBytes(prompt->question);
  return 0;
}
