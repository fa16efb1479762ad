// The OSC payload scanner: four states, one pass, no look-ahead.
#include "TerminalService/OSCScanner.h"

#include "core/Text.h"

namespace qv::terminal {

void OSCScanner::scan(std::span<const std::uint8_t> chunk, const std::function<void(std::string_view)>& report) {
  constexpr std::uint8_t escapeByte = 0x1B;
  for (const std::uint8_t byte : chunk) {
    switch (state) {
      case State::plain:
        if (byte == escapeByte) state = State::escape;
        break;
      case State::escape:
        collected.clear();
        state = byte == ']' ? State::sequence : State::plain;
        break;
      case State::sequence:
        if (byte == escapeByte) {
          state = State::sequenceEscape;
        } else if (byte == 0x07) {
          report(text::sanitizeUtf8(collected));
          collected.clear();
          state = State::plain;
        } else if (collected.size() < payloadLimit) {
          collected.push_back(static_cast<char>(byte));
        }
        break;
      case State::sequenceEscape:
        if (byte == '\\') report(text::sanitizeUtf8(collected));
        collected.clear();
        state = State::plain;
        break;
    }
  }
}

}  // namespace qv::terminal
