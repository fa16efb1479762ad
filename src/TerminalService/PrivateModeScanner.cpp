// The private-mode state machine and its restore sequence.
#include "TerminalService/PrivateModeScanner.h"

#include <charconv>
#include <vector>

namespace qv::terminal {
namespace {

constexpr std::uint8_t escapeByte = 0x1B;

// The pieces of a parameter list between semicolons, empty pieces dropped.
std::vector<std::string_view> pieces(std::string_view parameters) {
  std::vector<std::string_view> result;
  std::size_t start = 0;
  while (start <= parameters.size()) {
    const std::size_t end = std::min(parameters.find(';', start), parameters.size());
    if (end > start) result.push_back(parameters.substr(start, end - start));
    start = end + 1;
  }
  return result;
}

}  // namespace

const std::map<std::int64_t, bool>& PrivateModeScanner::defaultKeyframeModes() {
  static const std::map<std::int64_t, bool> modes{
      {1, false},    {6, false},    {7, true},     {25, true},    {1000, false}, {1002, false},
      {1003, false}, {1004, false}, {1006, false}, {1015, false}, {2004, false},
  };
  return modes;
}

bool PrivateModeScanner::selectsAlternateScreen(std::string_view parameters) {
  for (const auto piece : pieces(parameters)) {
    if (piece == "47" || piece == "1047" || piece == "1049") return true;
  }
  return false;
}

void PrivateModeScanner::apply(std::string_view list, bool enabled) {
  if (selectsAlternateScreen(list)) isAlternateScreen = enabled;
  const auto split = pieces(list);
  for (const auto piece : split) {
    if (piece == "2004") isBracketedPaste = enabled;
  }
  for (const auto piece : split) {
    std::int64_t mode = 0;
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), mode);
    if (error != std::errc{} || end != piece.data() + piece.size()) continue;
    if (auto found = keyframeModes.find(mode); found != keyframeModes.end()) found->second = enabled;
  }
}

void PrivateModeScanner::reset() {
  isAlternateScreen = false;
  isBracketedPaste = false;
  isApplicationKeypad = false;
  isLineDrawing = false;
  keyframeModes = defaultKeyframeModes();
}

void PrivateModeScanner::scan(std::span<const std::uint8_t> bytes) {
  for (const std::uint8_t byte : bytes) {
    switch (state) {
      case State::plain:
        if (awaitsCharset) {
          awaitsCharset = false;
          if (byte == escapeByte) {
            state = State::escape;
          } else if (byte == 'B') {
            isLineDrawing = false;
          } else if (byte == '0') {
            isLineDrawing = true;
          }
        } else if (byte == escapeByte) {
          state = State::escape;
        }
        break;
      case State::escape:
        state = State::plain;
        switch (byte) {
          case '[': state = State::bracket; break;
          case '(': awaitsCharset = true; break;
          case '=': isApplicationKeypad = true; break;
          case '>': isApplicationKeypad = false; break;
          case 'c': reset(); break;
          default: break;
        }
        break;
      case State::bracket:
        if (byte == '?') {
          state = State::privateMode;
          parameters.clear();
        } else {
          state = State::plain;
        }
        break;
      case State::privateMode:
        if ((byte >= '0' && byte <= '9') || byte == ';') {
          if (parameters.size() >= parameterLimit) {
            state = State::plain;
          } else {
            parameters.push_back(static_cast<char>(byte));
          }
        } else {
          if (byte == 'h' || byte == 'l') apply(parameters, byte == 'h');
          state = State::plain;
        }
        break;
    }
  }
}

std::map<std::int64_t, bool> PrivateModeScanner::restorableModes() const {
  auto modes = keyframeModes;
  modes.erase(nonRestoredMode);
  return modes;
}

PrivateModeScanner::RestoreState PrivateModeScanner::restoreState() const {
  return {isAlternateScreen, isBracketedPaste, restorableModes(), isApplicationKeypad};
}

Bytes PrivateModeScanner::restoreSequence() const {
  std::string text;
  if (isAlternateScreen) text += "\x1b[?1049h";
  if (isBracketedPaste) text += "\x1b[?2004h";
  const auto& defaults = defaultKeyframeModes();
  for (const auto& [mode, enabled] : keyframeModes) {
    if (mode == nonRestoredMode) continue;
    if (auto found = defaults.find(mode); found != defaults.end() && found->second == enabled) continue;
    text += "\x1b[?" + std::to_string(mode) + (enabled ? "h" : "l");
  }
  if (isApplicationKeypad) text += "\x1b=";
  return Bytes::fromText(text);
}

}  // namespace qv::terminal
