// The key bar's built-in content and the sticky-modifier switches.
#include "domain/TerminalKeyCatalog.h"

#include <string>

namespace qv::domain {

namespace TerminalKeyCatalog {
namespace {

using namespace TerminalKeyCase;
using TerminalKeyActionCase::control;
using TerminalKeyActionCase::interrupt;
using TerminalKeyActionCase::key;
using TerminalKeyActionCase::text;

constexpr TerminalModifiers kNone{};

TerminalKeyCap make(const char* label, const char* accessibility, bool repeats, TerminalKeyAction action) {
  return TerminalKeyCap{label, accessibility, repeats, std::move(action)};
}

TerminalKeyAction withAlt(const char* letter) { return text{letter, TerminalModifiers::alt}; }

std::vector<TerminalKeyCap> buildMovement() {
  return {
      make("\u2190", "Move left", true, key{left{}, kNone}),
      make("\u2192", "Move right", true, key{right{}, kNone}),
      make("tab", "Tab, complete", false, key{tab{}, kNone}),
      make("home", "To the start of the line", false, key{home{}, kNone}),
      make("end", "To the end of the line", false, key{end{}, kNone}),
      make("pgup", "Page up", true, key{pageUp{}, kNone}),
      make("pgdn", "Page down", true, key{pageDown{}, kNone}),
  };
}

std::vector<TerminalKeyCap> buildEditing() {
  return {
      make("^A", "To the start of the line", false, control{"a"}),
      make("^E", "To the end of the line", false, control{"e"}),
      make("^B", "Back one character", false, control{"b"}),
      make("^F", "Forward one character", false, control{"f"}),
      make("\u2325b", "Alt and B, back one word", false, withAlt("b")),
      make("\u2325f", "Alt and F, forward one word", false, withAlt("f")),
      make("^W", "Delete the word before the cursor", false, control{"w"}),
      make("\u2325\u232B", "Alt and Backspace, delete the word", true, key{backspace{}, TerminalModifiers::alt}),
      make("\u2325d", "Alt and D, delete the word ahead", false, withAlt("d")),
      make("^U", "Delete to the start of the line", false, control{"u"}),
      make("^K", "Delete to the end of the line", false, control{"k"}),
      make("^Y", "Paste back what was deleted", false, control{"y"}),
      make("\u2325y", "Alt and Y, the previous deleted piece", false, withAlt("y")),
      make("^T", "Swap the two characters", false, control{"t"}),
      make("\u2325t", "Alt and T, swap the two words", false, withAlt("t")),
      make("^_", "Undo the edit", false, control{"_"}),
      make("^V", "Take the next character literally", false, control{"v"}),
      make("\u2325u", "Alt and U, word in upper case", false, withAlt("u")),
      make("\u2325l", "Alt and L, word in lower case", false, withAlt("l")),
      make("\u2325c", "Alt and C, word capitalised", false, withAlt("c")),
      make("\u2325\u23CE", "Alt and return, line break", false, key{enter{}, TerminalModifiers::alt}),
  };
}

std::vector<TerminalKeyCap> buildRecall() {
  return {
      make("^R", "Search the history", false, control{"r"}),
      make("^P", "Previous command", false, control{"p"}),
      make("^N", "Next command", false, control{"n"}),
      make("\u2325.", "Alt and period, last argument", false, withAlt(".")),
      make("\u2325<", "Alt and less-than, to the start of the history", false, withAlt("<")),
      make("\u2325>", "Alt and greater-than, to the end of the history", false, withAlt(">")),
      make("^O", "Run it and offer the next one", false, control{"o"}),
      make("^G", "Cancel the search", false, control{"g"}),
      make("^L", "Clear the screen", false, control{"l"}),
      make("^X^E", "Edit the command in an editor", false, control{"xe"}),
  };
}

std::vector<TerminalKeyCap> buildSignals() {
  return {
      make("^C", "Interrupt", false, interrupt{}),
      make("^D", "End of input", false, control{"d"}),
      make("^Z", "Suspend", false, control{"z"}),
      make("^\\", "Terminate by force", false, control{"\\"}),
      make("^S", "Pause the output", false, control{"s"}),
      make("^Q", "Resume the output", false, control{"q"}),
  };
}

std::vector<TerminalKeyCap> buildFunctionKeys() {
  std::vector<TerminalKeyCap> caps;
  for (std::int64_t number = 1; number <= 12; ++number) {
    const auto label = "F" + std::to_string(number);
    caps.push_back(TerminalKeyCap{label, label, false, key{function{number}, kNone}});
  }
  return caps;
}

}  // namespace

std::string_view title(Section section) {
  switch (section) {
    case Section::movement: return "Moving around";
    case Section::editing: return "Editing the line";
    case Section::recall: return "History and screen";
    case Section::signals: return "Signals and flow";
    case Section::functionKeys: return "Function keys";
  }
  return {};
}

const std::vector<TerminalKeyCap>& caps(Section section) {
  static const std::vector<TerminalKeyCap> movement = buildMovement();
  static const std::vector<TerminalKeyCap> editing = buildEditing();
  static const std::vector<TerminalKeyCap> recall = buildRecall();
  static const std::vector<TerminalKeyCap> signals = buildSignals();
  static const std::vector<TerminalKeyCap> functionKeys = buildFunctionKeys();
  switch (section) {
    case Section::movement: return movement;
    case Section::editing: return editing;
    case Section::recall: return recall;
    case Section::signals: return signals;
    case Section::functionKeys: return functionKeys;
  }
  return movement;
}

const std::vector<TerminalKeyCap>& essentials() {
  static const std::vector<TerminalKeyCap> row = {
      make("\u232B", "Delete a character", true, key{backspace{}, kNone}),
      make("esc", "Escape", false, key{escape{}, kNone}),
      make("\u2191", "Up, to the previous command", true, key{up{}, kNone}),
      make("\u2193", "Down", true, key{down{}, kNone}),
      make("\u23CE", "Return, run the command", false, key{enter{}, kNone}),
      make("\u21E7tab", "Shift and Tab", false, key{tab{}, TerminalModifiers::shift}),
  };
  return row;
}

const std::array<ModifierSwitch, 3>& modifiers() {
  static constexpr std::array<ModifierSwitch, 3> switches = {{
      {"ctrl", TerminalModifiers::control},
      {"shift", TerminalModifiers::shift},
      {"alt", TerminalModifiers::alt},
  }};
  return switches;
}

const std::array<std::string_view, 32>& symbols() {
  static constexpr std::array<std::string_view, 32> row = {"/", "-", "_", ".", "~", "*", "|", ">", "<", "&", "$",
                                                           "#", "%", "^", "=", "+", ":", ";", ",", "?", "!", "@",
                                                           "\\", "'", "\"", "`", "(", ")", "[", "]", "{", "}"};
  return row;
}

std::optional<TerminalKeyCap> cap(std::string_view id) {
  for (auto section : qv::allCases<Section>())
    for (const auto& candidate : caps(section))
      if (candidate.label == id) return candidate;
  for (const auto& candidate : essentials())
    if (candidate.label == id) return candidate;
  return std::nullopt;
}

}  // namespace TerminalKeyCatalog

StickyModifiers::State StickyModifiers::state(TerminalModifiers modifier) const {
  if (locked.contains(modifier)) return State::locked;
  if (armed.contains(modifier)) return State::armed;
  return State::off;
}

void StickyModifiers::tap(TerminalModifiers modifier) {
  if (locked.contains(modifier)) {
    locked = locked.subtracting(modifier);
  } else if (!armed.contains(modifier)) {
    armed = armed | modifier;
  } else {
    armed = armed.subtracting(modifier);
    locked = locked | modifier;
  }
}

TerminalModifiers StickyModifiers::consume() {
  const auto applied = active();
  armed = {};
  return applied;
}

}  // namespace qv::domain
