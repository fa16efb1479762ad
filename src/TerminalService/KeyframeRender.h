// The screen as the keyframe renderer sees it, and its rendering into escape sequences that repaint the
// whole visible screen and restore the modes a device's emulator needs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "TerminalService/PrivateModeScanner.h"
#include "core/Bytes.h"

namespace qv::terminal {

namespace CellColor {
struct palette {
  std::uint8_t index = 0;
  friend bool operator==(const palette&, const palette&) = default;
};
struct trueColor {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  friend bool operator==(const trueColor&, const trueColor&) = default;
};
struct defaultColor {
  friend bool operator==(const defaultColor&, const defaultColor&) = default;
};
}  // namespace CellColor
using Color = std::variant<CellColor::defaultColor, CellColor::palette, CellColor::trueColor>;

namespace CellStyle {
inline constexpr std::uint8_t bold = 0x01;
inline constexpr std::uint8_t underline = 0x02;
inline constexpr std::uint8_t blink = 0x04;
inline constexpr std::uint8_t inverse = 0x08;
inline constexpr std::uint8_t invisible = 0x10;
inline constexpr std::uint8_t dim = 0x20;
inline constexpr std::uint8_t italic = 0x40;
inline constexpr std::uint8_t crossedOut = 0x80;
}  // namespace CellStyle

struct CellAttribute {
  Color foreground;
  Color background;
  std::uint8_t style = 0;
  friend bool operator==(const CellAttribute&, const CellAttribute&) = default;
};

struct ScreenCell {
  // UTF-8; empty for NUL.
  std::string text;
  // 0 for the second half of a wide character, 1 or 2.
  int width = 1;
  CellAttribute attribute;
  friend bool operator==(const ScreenCell&, const ScreenCell&) = default;
};

struct ScreenContents {
  std::int64_t rows = 0;
  std::int64_t columns = 0;
  // One entry per visible row; none for a row without a line.
  std::vector<std::optional<std::vector<ScreenCell>>> lines;
  std::int64_t scrollTop = 0;
  std::int64_t scrollBottom = 0;
  std::int64_t cursorRow = 0;
  std::int64_t cursorColumn = 0;
};

// The graphic rendition of an attribute, "\e[0;...m".
std::string graphicRendition(const CellAttribute& attribute);
Bytes renderKeyframe(const ScreenContents& screen, const PrivateModeScanner& modes);

}  // namespace qv::terminal
