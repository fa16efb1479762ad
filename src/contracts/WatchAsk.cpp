// The labels of watch asks and the terminal input of the watch's shortcut keys.
#include "contracts/WatchAsk.h"

#include <algorithm>
#include <array>

#include "contracts/WatchText.h"

namespace qv::contracts {

namespace WatchShortcuts {

std::vector<WatchShortcut> replyKeys() {
  return {WatchShortcut::enter, WatchShortcut::yes, WatchShortcut::no, WatchShortcut::interrupt};
}

std::vector<WatchShortcut> navigationKeys() {
  return {WatchShortcut::up,  WatchShortcut::down,   WatchShortcut::left,      WatchShortcut::right,
          WatchShortcut::tab, WatchShortcut::escape, WatchShortcut::endOfInput};
}

qv::Bytes inputBytes(WatchShortcut shortcut) {
  // In the order of the cases.
  static constexpr std::array<std::string_view, qv::caseCount<WatchShortcut>()> inputs = {
      "\r", "y\r", "n\r", "\x03", "\t", "\x1B", "\x1B[A", "\x1B[B", "\x1B[D", "\x1B[C", "\x04"};
  return qv::Bytes::fromText(inputs[static_cast<std::size_t>(shortcut)]);
}

std::optional<WatchShortcut> fromAction(const domain::TerminalKeyAction& action, domain::TerminalModifiers held) {
  if (!held.isEmpty()) return std::nullopt;
  namespace Action = domain::TerminalKeyActionCase;
  if (const auto* pressed = qv::as<Action::key>(action)) {
    if (!pressed->_1.isEmpty()) return std::nullopt;
    // The plain keys the watch has share their names with the shortcuts.
    return std::visit(
        []<class Pressed>(const Pressed&) -> std::optional<WatchShortcut> {
          static constexpr std::array<std::string_view, 7> plain = {"escape", "tab",  "enter", "up",
                                                                    "down",   "left", "right"};
          if (std::find(plain.begin(), plain.end(), Pressed::caseName) == plain.end()) return std::nullopt;
          return qv::fromRaw<WatchShortcut>(Pressed::caseName);
        },
        pressed->_0);
  }
  if (const auto* control = qv::as<Action::control>(action)) {
    if (control->_0 == "d") return WatchShortcut::endOfInput;
    return std::nullopt;
  }
  if (qv::is<Action::interrupt>(action)) return WatchShortcut::interrupt;
  return std::nullopt;
}

}  // namespace WatchShortcuts

std::string label(const WatchAsk& ask) {
  namespace Ask = WatchAskCase;
  return std::visit(
      qv::overloaded{
          [](const Ask::press& press) { return "press." + std::string(qv::rawValue(press.key)); },
          [](const Ask::scrollback& scrollback) {
            return std::string(scrollback.before ? "scrollback.earlier" : "scrollback");
          },
          [](const Ask::type& type) { return "type(" + std::to_string(watchtext::length(type.text)) + ")"; },
          [](const Ask::message& message) {
            return "message(" + std::to_string(watchtext::length(message.text)) + ")";
          },
          [](const Ask::decide& decide) { return "decide." + std::string(qv::rawValue(decide.decision)); },
          []<class Case>(const Case&) { return std::string(Case::caseName); },
      },
      ask);
}

}  // namespace qv::contracts
