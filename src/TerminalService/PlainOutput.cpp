// One pass over the decoded scalars of the output.
#include "TerminalService/PlainOutput.h"

#include "TerminalService/detail/Scalars.h"

namespace qv::terminal::PlainOutput {
namespace {

// Skips the rest of one escape sequence, entered just after its ESC.
void skipEscape(const std::u32string& input, std::size_t& index) {
  if (index >= input.size()) return;
  const char32_t kind = input[index++];
  if (kind == U'#' || kind == U'%' || kind == U'(' || kind == U')') {
    if (index < input.size()) ++index;
  } else if (kind == U'[') {
    while (index < input.size()) {
      const char32_t scalar = input[index++];
      if (scalar >= 0x40 && scalar <= 0x7E) return;
    }
  } else if (kind == U']') {
    while (index < input.size()) {
      const char32_t scalar = input[index++];
      if (scalar == 0x07) return;
      if (scalar == 0x1B && index < input.size() && input[index] == U'\\') {
        ++index;
        return;
      }
    }
  }
}

}  // namespace

std::string text(std::span<const std::uint8_t> output) {
  const std::u32string input =
      detail::scalars(std::string_view(reinterpret_cast<const char*>(output.data()), output.size()));
  std::string result;
  std::string line;
  bool first = true;
  const auto finishLine = [&] {
    if (!first) result.push_back('\n');
    result += line;
    line.clear();
    first = false;
  };
  for (std::size_t index = 0; index < input.size();) {
    const char32_t scalar = input[index++];
    switch (scalar) {
      case 0x00:
      case 0x07:
        break;
      case 0x08:
        detail::dropLastCharacter(line);
        break;
      case 0x0A:
        finishLine();
        break;
      case 0x0D:
        if (index < input.size() && input[index] == 0x0A) {
          ++index;
          finishLine();
        } else {
          line.clear();
        }
        break;
      case 0x1B:
        skipEscape(input, index);
        break;
      default:
        if (scalar == 0x09 || scalar >= 0x20) detail::appendUtf8(line, scalar);
        break;
    }
  }
  finishLine();
  return result;
}

}  // namespace qv::terminal::PlainOutput
