// The typed-input state machine.
#include "TerminalService/TypedInput.h"

#include <algorithm>

#include "core/Text.h"

namespace qv::terminal {
namespace {

constexpr std::uint8_t escapeByte = 0x1B;

bool isContinuation(std::uint8_t byte) {
  return byte >= 0x80 && byte <= 0xBF;
}

std::string_view asText(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

void TypedInput::cancelLine() {
  command.clear();
  otherLength = 0;
}

void TypedInput::record(std::span<const std::uint8_t> bytes, qv::Timestamp at) {
  if (bytes.empty()) return;
  if (bytes.size() == 1 && bytes[0] == 0x03) {
    ++escapes;
    lastEscapeAt = at;
    sequence = Sequence::none;
    cancelLine();
    return;
  }
  if (std::ranges::all_of(bytes, [](std::uint8_t byte) { return byte == escapeByte; })) {
    escapes += static_cast<std::int64_t>(bytes.size());
    lastEscapeAt = at;
    sequence = Sequence::none;
    return;
  }
  for (const std::uint8_t byte : bytes) step(byte);
}

void TypedInput::step(std::uint8_t byte) {
  switch (sequence) {
    case Sequence::escape:
      if (byte == 'O') {
        sequence = Sequence::ss3;
      } else if (byte == 'P' || byte == ']' || byte == '^' || byte == '_') {
        sequence = Sequence::string;
      } else if (byte == '[') {
        sequence = Sequence::csi;
      } else {
        sequence = Sequence::none;
      }
      return;
    case Sequence::csi:
      if (byte >= 0x40 && byte <= 0x7E) sequence = Sequence::none;
      return;
    case Sequence::ss3:
      sequence = Sequence::none;
      return;
    case Sequence::string:
      if (byte == escapeByte) {
        sequence = Sequence::stringEscape;
      } else if (byte == 0x07) {
        sequence = Sequence::none;
      }
      return;
    case Sequence::stringEscape:
      sequence = byte == '\\' ? Sequence::none : Sequence::string;
      return;
    case Sequence::none:
      break;
  }
  switch (byte) {
    case 0x03:
    case 0x15:
      cancelLine();
      return;
    case 0x08:
    case 0x7F:
      if (otherLength > 0) {
        --otherLength;
      } else {
        while (!command.empty()) {
          const std::uint8_t removed = command.back();
          command.pop_back();
          if (!isContinuation(removed)) break;
        }
      }
      return;
    case 0x0A:
    case 0x0D:
      if (otherLength == 0 && !command.empty()) {
        ++commands;
        lastCommand = qv::text::trimSpaces(qv::text::sanitizeUtf8(asText(command)));
      }
      cancelLine();
      return;
    case escapeByte:
      sequence = Sequence::escape;
      return;
    default:
      if (byte < 0x20) return;
      typed(byte);
      return;
  }
}

void TypedInput::typed(std::uint8_t byte) {
  if (otherLength > 0) {
    if (!isContinuation(byte)) ++otherLength;
    return;
  }
  if (command.empty() && byte != '/') {
    otherLength = 1;
    return;
  }
  if (command.size() < commandLimit) {
    command.push_back(byte);
    return;
  }
  otherLength = static_cast<std::int64_t>(qv::text::graphemeCount(qv::text::sanitizeUtf8(asText(command)))) +
                (isContinuation(byte) ? 0 : 1);
  command.clear();
}

std::optional<std::string> terminalTitle(std::string_view payload) {
  const std::size_t separator = payload.find(';');
  if (separator == std::string_view::npos) return std::nullopt;
  const std::string_view mode = payload.substr(0, separator);
  if (mode != "0" && mode != "1" && mode != "2") return std::nullopt;
  const std::string title = qv::text::trimSpacesAndNewlines(payload.substr(separator + 1));
  if (title.empty()) return std::nullopt;
  return qv::text::graphemePrefix(title, 256);
}

}  // namespace qv::terminal
