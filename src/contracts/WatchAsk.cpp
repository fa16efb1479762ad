// The labels of watch asks and the terminal input of the watch's shortcut keys.
#include "contracts/WatchAsk.h"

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
  const auto bytes = [](std::string_view text) { return qv::Bytes::fromText(text); };
  switch (shortcut) {
    case WatchShortcut::enter:
      return bytes("\r");
    case WatchShortcut::yes:
      return bytes("y\r");
    case WatchShortcut::no:
      return bytes("n\r");
    case WatchShortcut::interrupt:
      return bytes("\x03");
    case WatchShortcut::tab:
      return bytes("\t");
    case WatchShortcut::escape:
      return bytes("\x1B");
    case WatchShortcut::up:
      return bytes("\x1B[A");
    case WatchShortcut::down:
      return bytes("\x1B[B");
    case WatchShortcut::left:
      return bytes("\x1B[D");
    case WatchShortcut::right:
      return bytes("\x1B[C");
    case WatchShortcut::endOfInput:
      return bytes("\x04");
  }
  return {};
}

std::optional<WatchShortcut> fromAction(const domain::TerminalKeyAction& action, domain::TerminalModifiers held) {
  if (!held.isEmpty()) return std::nullopt;
  namespace Action = domain::TerminalKeyActionCase;
  namespace Key = domain::TerminalKeyCase;
  if (const auto* pressed = qv::as<Action::key>(action)) {
    if (!pressed->_1.isEmpty()) return std::nullopt;
    return std::visit(qv::overloaded{
                          [](const Key::escape&) -> std::optional<WatchShortcut> { return WatchShortcut::escape; },
                          [](const Key::tab&) -> std::optional<WatchShortcut> { return WatchShortcut::tab; },
                          [](const Key::enter&) -> std::optional<WatchShortcut> { return WatchShortcut::enter; },
                          [](const Key::up&) -> std::optional<WatchShortcut> { return WatchShortcut::up; },
                          [](const Key::down&) -> std::optional<WatchShortcut> { return WatchShortcut::down; },
                          [](const Key::left&) -> std::optional<WatchShortcut> { return WatchShortcut::left; },
                          [](const Key::right&) -> std::optional<WatchShortcut> { return WatchShortcut::right; },
                          [](const auto&) -> std::optional<WatchShortcut> { return std::nullopt; },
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
