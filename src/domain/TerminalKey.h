// The keys a device can press for a terminal session, and the bytes each press sends (xterm conventions,
// no terminal state: the same press always gives the same bytes).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/Bytes.h"
#include "core/CoderFwd.h"
#include "core/Record.h"

namespace qv::domain {

// Modifier bits; other bits may be present and only count towards "some modifier is set".
struct TerminalModifiers {
  std::int64_t rawValue = 0;

  static const TerminalModifiers shift;
  static const TerminalModifiers alt;
  static const TerminalModifiers control;

  constexpr bool isEmpty() const { return rawValue == 0; }
  constexpr bool contains(TerminalModifiers other) const { return (rawValue & other.rawValue) == other.rawValue; }
  constexpr TerminalModifiers unite(TerminalModifiers other) const { return {rawValue | other.rawValue}; }
  constexpr TerminalModifiers intersection(TerminalModifiers other) const { return {rawValue & other.rawValue}; }
  constexpr TerminalModifiers subtracting(TerminalModifiers other) const { return {rawValue & ~other.rawValue}; }
  // The xterm modifier parameter, 1 to 8.
  constexpr std::int64_t parameter() const {
    return 1 + (rawValue & 1 ? 1 : 0) + (rawValue & 2 ? 2 : 0) + (rawValue & 4 ? 4 : 0);
  }
  friend constexpr TerminalModifiers operator|(TerminalModifiers a, TerminalModifiers b) { return a.unite(b); }
  friend constexpr bool operator==(TerminalModifiers, TerminalModifiers) = default;
};

inline constexpr TerminalModifiers TerminalModifiers::shift{1};
inline constexpr TerminalModifiers TerminalModifiers::alt{2};
inline constexpr TerminalModifiers TerminalModifiers::control{4};

// The JSON form is the bare integer.
std::expected<qv::Json, qv::EncodeError> encodeValue(const TerminalModifiers& modifiers, const qv::CodingContext&);
std::expected<void, qv::DecodeError> decodeValue(const qv::Json& json, TerminalModifiers& modifiers,
                                                 const qv::CodingContext&, qv::CodingPath& path);

#define QV_TERMINAL_KEY_CASE(name)                              \
  struct name {                                                 \
    static constexpr std::string_view caseName = #name;         \
    friend bool operator==(const name&, const name&) = default; \
  };

namespace TerminalKeyCase {
QV_TERMINAL_KEY_CASE(escape)
QV_TERMINAL_KEY_CASE(tab)
QV_TERMINAL_KEY_CASE(enter)
QV_TERMINAL_KEY_CASE(backspace)
QV_TERMINAL_KEY_CASE(up)
QV_TERMINAL_KEY_CASE(down)
QV_TERMINAL_KEY_CASE(left)
QV_TERMINAL_KEY_CASE(right)
QV_TERMINAL_KEY_CASE(home)
QV_TERMINAL_KEY_CASE(end)
QV_TERMINAL_KEY_CASE(pageUp)
QV_TERMINAL_KEY_CASE(pageDown)
QV_TERMINAL_KEY_CASE(insert)
QV_TERMINAL_KEY_CASE(deleteForward)
// F1 to F12 send bytes; every other number sends none.
struct function {
  static constexpr std::string_view caseName = "function";
  std::int64_t _0 = 0;
  friend bool operator==(const function&, const function&) = default;
};
QV_RECORD(function, _0)
}  // namespace TerminalKeyCase

using TerminalKey =
    std::variant<TerminalKeyCase::escape, TerminalKeyCase::tab, TerminalKeyCase::enter, TerminalKeyCase::backspace,
                 TerminalKeyCase::up, TerminalKeyCase::down, TerminalKeyCase::left, TerminalKeyCase::right,
                 TerminalKeyCase::home, TerminalKeyCase::end, TerminalKeyCase::pageUp, TerminalKeyCase::pageDown,
                 TerminalKeyCase::insert, TerminalKeyCase::deleteForward, TerminalKeyCase::function>;

namespace TerminalKeyActionCase {
// A special key with the modifiers that belong to the key itself.
struct key {
  static constexpr std::string_view caseName = "key";
  TerminalKey _0;
  TerminalModifiers _1;
  friend bool operator==(const key&, const key&) = default;
};
QV_RECORD(key, _0, _1)
// Typed text with modifiers, such as Alt and b.
struct text {
  static constexpr std::string_view caseName = "text";
  std::string _0;
  TerminalModifiers _1;
  friend bool operator==(const text&, const text&) = default;
};
QV_RECORD(text, _0, _1)
// A run of control characters named by their letters: "xe" is Ctrl-X Ctrl-E.
struct control {
  static constexpr std::string_view caseName = "control";
  std::string _0;
  friend bool operator==(const control&, const control&) = default;
};
QV_RECORD(control, _0)
QV_TERMINAL_KEY_CASE(interrupt)
}  // namespace TerminalKeyActionCase

#undef QV_TERMINAL_KEY_CASE

using TerminalKeyAction = std::variant<TerminalKeyActionCase::key, TerminalKeyActionCase::text,
                                       TerminalKeyActionCase::control, TerminalKeyActionCase::interrupt>;

namespace TerminalKeySequence {
qv::Bytes bytes(const TerminalKey& key, TerminalModifiers modifiers);
qv::Bytes bytes(std::string_view text, TerminalModifiers modifiers);
// The control byte of one character: space gives 00, "@", letters of either case and "[ \ ] ^ _" give
// their value AND 1F; any other character, or more than one, gives none.
std::optional<std::uint8_t> controlByte(std::string_view character);
}  // namespace TerminalKeySequence

// The bytes of an action with the modifiers held on the key bar or the watch added.
qv::Bytes bytes(const TerminalKeyAction& action, TerminalModifiers held);
// Only key and text actions combine with held modifiers.
bool takesModifiers(const TerminalKeyAction& action);
// Whether sending the action ends the command line being typed.
bool submitsLine(const TerminalKeyAction& action);

}  // namespace qv::domain
