// The built-in terminal key bar: its primary row, sections, modifier switches and symbols, and the
// sticky modifiers that apply to the next key once tapped and to every key once locked.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Enum.h"
#include "domain/TerminalKey.h"

namespace qv::domain {

// One key of the bar, identified by its label.
struct TerminalKeyCap {
  std::string label;
  std::string accessibility;
  // The key repeats while held down.
  bool repeats = false;
  TerminalKeyAction action;

  const std::string& id() const { return label; }
  friend bool operator==(const TerminalKeyCap&, const TerminalKeyCap&) = default;
};

namespace TerminalKeyCatalog {

QV_ENUM(Section, movement, editing, recall, signals, functionKeys)

struct ModifierSwitch {
  std::string_view label;
  TerminalModifiers modifier;
};

std::string_view title(Section section);
const std::vector<TerminalKeyCap>& caps(Section section);
const std::vector<TerminalKeyCap>& essentials();
const std::array<ModifierSwitch, 3>& modifiers();
// The 32 one-character symbol keys.
const std::array<std::string_view, 32>& symbols();
// The cap with exactly this label, searched in the sections in order and then the primary row; symbols
// and modifier switches are not caps.
std::optional<TerminalKeyCap> cap(std::string_view id);

}  // namespace TerminalKeyCatalog

struct StickyModifiers {
  QV_NESTED_ENUM(State, off, armed, locked)

  // Apply to the next key only.
  TerminalModifiers armed;
  // Apply until switched off.
  TerminalModifiers locked;

  TerminalModifiers active() const { return armed | locked; }
  State state(TerminalModifiers modifier) const;
  // Off to armed, armed to locked, locked to off.
  void tap(TerminalModifiers modifier);
  // The modifiers of the key pressed now; armed ones are used up, locked ones stay.
  TerminalModifiers consume();
  void reset() { *this = StickyModifiers{}; }

  friend bool operator==(const StickyModifiers&, const StickyModifiers&) = default;
};

}  // namespace qv::domain
