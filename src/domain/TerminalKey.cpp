// Turning key presses into terminal input bytes.
#include "domain/TerminalKey.h"

#include <array>
#include <string>

#include "core/Coder.h"
#include "core/Text.h"
#include "core/Variant.h"
#include "domain/detail/TextScan.h"

namespace qv::domain {

std::expected<qv::Json, qv::EncodeError> encodeValue(const TerminalModifiers& modifiers, const qv::CodingContext&) {
  return qv::Json(modifiers.rawValue);
}

std::expected<void, qv::DecodeError> decodeValue(const qv::Json& json, TerminalModifiers& modifiers,
                                                 const qv::CodingContext&, qv::CodingPath& path) {
  return qv::coding::decodeInteger(json, modifiers.rawValue, path);
}

namespace TerminalKeySequence {
namespace {

constexpr std::uint8_t kEscape = 0x1B;

qv::Bytes text(std::string_view characters) { return qv::Bytes::fromText(characters); }

qv::Bytes withAlt(qv::Bytes bytes, TerminalModifiers modifiers) {
  if (modifiers.contains(TerminalModifiers::alt)) bytes.data.insert(bytes.data.begin(), kEscape);
  return bytes;
}

// CSI letter keys: the bare form, or "1 ; m" before the letter when any modifier bit is set.
qv::Bytes cursorKey(char letter, TerminalModifiers modifiers) {
  if (modifiers.isEmpty()) return text(std::string("\x1b[") + letter);
  return text("\x1b[1;" + std::to_string(modifiers.parameter()) + letter);
}

qv::Bytes tildeKey(std::int64_t number, TerminalModifiers modifiers) {
  std::string sequence = "\x1b[" + std::to_string(number);
  if (!modifiers.isEmpty()) sequence += ";" + std::to_string(modifiers.parameter());
  return text(sequence + "~");
}

qv::Bytes functionKey(std::int64_t number, TerminalModifiers modifiers) {
  if (number >= 1 && number <= 4) {
    const char letter = static_cast<char>('P' + (number - 1));
    if (modifiers.isEmpty()) return text(std::string("\x1bO") + letter);
    return text("\x1b[1;" + std::to_string(modifiers.parameter()) + letter);
  }
  constexpr std::array<std::int64_t, 8> numbers = {15, 17, 18, 19, 20, 21, 23, 24};
  if (number >= 5 && number <= 12) return tildeKey(numbers[static_cast<std::size_t>(number - 5)], modifiers);
  return {};
}

}  // namespace

qv::Bytes bytes(const TerminalKey& key, TerminalModifiers modifiers) {
  using namespace TerminalKeyCase;
  // The final letters of the cursor keys, by the key's position among the cases.
  constexpr std::string_view cursorLetters = "AAAAABDCHFAAAA";
  return std::visit(
      qv::overloaded{
          [&](const escape&) { return withAlt(qv::Bytes{kEscape}, modifiers); },
          [&](const tab&) {
            return withAlt(modifiers.contains(TerminalModifiers::shift) ? text("\x1b[Z") : qv::Bytes{0x09}, modifiers);
          },
          [&](const enter&) { return withAlt(qv::Bytes{0x0D}, modifiers); },
          [&](const backspace&) { return withAlt(qv::Bytes{0x7F}, modifiers); },
          [&](const insert&) { return tildeKey(2, modifiers); },
          [&](const deleteForward&) { return tildeKey(3, modifiers); },
          [&](const pageUp&) { return tildeKey(5, modifiers); },
          [&](const pageDown&) { return tildeKey(6, modifiers); },
          [&](const function& function) { return functionKey(function._0, modifiers); },
          [&](const auto&) { return cursorKey(cursorLetters[key.index()], modifiers); },
      },
      key);
}

std::optional<std::uint8_t> controlByte(std::string_view character) {
  const auto characters = detail::graphemes(character);
  if (characters.size() != 1) return std::nullopt;
  auto scalar = detail::firstCodePoint(characters.front());
  if (scalar < 0 || scalar >= 0x80) return std::nullopt;
  if (scalar == ' ') return 0x00;
  if (scalar >= 'a' && scalar <= 'z') scalar -= 'a' - 'A';
  if (scalar < 0x40 || scalar > 0x5F) return std::nullopt;
  return static_cast<std::uint8_t>(scalar & 0x1F);
}

qv::Bytes bytes(std::string_view characters, TerminalModifiers modifiers) {
  if (modifiers.contains(TerminalModifiers::control))
    if (const auto control = controlByte(characters)) return withAlt(qv::Bytes{*control}, modifiers);
  return withAlt(text(characters), modifiers);
}

}  // namespace TerminalKeySequence

qv::Bytes bytes(const TerminalKeyAction& action, TerminalModifiers held) {
  using namespace TerminalKeyActionCase;
  return std::visit(qv::overloaded{
                        [&](const key& press) { return TerminalKeySequence::bytes(press._0, press._1 | held); },
                        [&](const text& press) { return TerminalKeySequence::bytes(press._0, press._1 | held); },
                        [](const control& press) {
                          qv::Bytes out;
                          for (auto character : detail::graphemes(press._0))
                            if (const auto byte = TerminalKeySequence::controlByte(character)) out.data.push_back(*byte);
                          return out;
                        },
                        [](const interrupt&) { return qv::Bytes{0x03}; },
                    },
                    action);
}

bool takesModifiers(const TerminalKeyAction& action) {
  return qv::is<TerminalKeyActionCase::key>(action) || qv::is<TerminalKeyActionCase::text>(action);
}

bool submitsLine(const TerminalKeyAction& action) {
  if (const auto* press = qv::as<TerminalKeyActionCase::key>(action))
    return qv::is<TerminalKeyCase::enter>(press->_0) && !press->_1.contains(TerminalModifiers::alt);
  if (const auto* press = qv::as<TerminalKeyActionCase::control>(action)) {
    const auto lowered = qv::text::lower(press->_0);
    return lowered.find_first_of("mjo") != std::string::npos;
  }
  return false;
}

}  // namespace qv::domain
