// Follows the terminal modes a late-joining emulator would miss (alternate screen, bracketed paste, the
// tracked DEC private modes, keypad, line drawing) and writes the sequence that restores them.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "core/Bytes.h"

namespace qv::terminal {

struct PrivateModeScanner {
  enum class State { plain, escape, bracket, privateMode };

  // The tracked DEC private modes with their power-on values.
  static const std::map<std::int64_t, bool>& defaultKeyframeModes();
  // Modes the restore sequence never writes (cursor visibility).
  static constexpr std::int64_t nonRestoredMode = 25;
  static constexpr std::size_t parameterLimit = 32;

  State state = State::plain;
  std::string parameters;
  bool isAlternateScreen = false;
  bool isBracketedPaste = false;
  std::map<std::int64_t, bool> keyframeModes = defaultKeyframeModes();
  bool isApplicationKeypad = false;
  bool isLineDrawing = false;
  bool awaitsCharset = false;

  // Advances over output bytes of any chunking.
  void scan(std::span<const std::uint8_t> bytes);
  // The escape sequences that bring a fresh terminal into the same restorable modes (pure ASCII).
  Bytes restoreSequence() const;
  // keyframeModes without cursor visibility.
  std::map<std::int64_t, bool> restorableModes() const;

  // The four values whose change is worth telling the session holder.
  struct RestoreState {
    bool isAlternateScreen = false;
    bool isBracketedPaste = false;
    std::map<std::int64_t, bool> restorableModes;
    bool isApplicationKeypad = false;
    friend bool operator==(const RestoreState&, const RestoreState&) = default;
  };
  RestoreState restoreState() const;

  static bool selectsAlternateScreen(std::string_view parameters);

 private:
  void apply(std::string_view parameters, bool enabled);
  void reset();
};

}  // namespace qv::terminal
