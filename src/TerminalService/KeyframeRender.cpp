// Keyframe rendering: the screen row by row with renditions only on change, then the modes, the scroll
// region and the cursor.
#include "TerminalService/KeyframeRender.h"

#include <algorithm>

#include "core/Variant.h"

namespace qv::terminal {
namespace {

void appendColor(std::vector<std::string>& parameters, const Color& color, int base) {
  if (const auto* palette = qv::as<CellColor::palette>(color)) {
    const int index = palette->index;
    if (index < 8) {
      parameters.push_back(std::to_string(base + index));
    } else if (index < 16) {
      parameters.push_back(std::to_string(base + 52 + index));
    } else {
      parameters.insert(parameters.end(), {std::to_string(base + 8), "5", std::to_string(index)});
    }
  } else if (const auto* rgb = qv::as<CellColor::trueColor>(color)) {
    parameters.insert(parameters.end(), {std::to_string(base + 8), "2", std::to_string(rgb->red),
                                         std::to_string(rgb->green), std::to_string(rgb->blue)});
  }
}

bool isDefault(const Color& color) {
  return std::holds_alternative<CellColor::defaultColor>(color);
}

bool isBlank(const ScreenCell& cell) {
  return (cell.text.empty() || cell.text == " ") && isDefault(cell.attribute.background) &&
         (cell.attribute.style & (CellStyle::inverse | CellStyle::underline)) == 0;
}

}  // namespace

std::string graphicRendition(const CellAttribute& attribute) {
  std::vector<std::string> parameters{"0"};
  static constexpr std::array<std::pair<std::uint8_t, const char*>, 8> styles{{
      {CellStyle::bold, "1"},
      {CellStyle::dim, "2"},
      {CellStyle::italic, "3"},
      {CellStyle::underline, "4"},
      {CellStyle::blink, "5"},
      {CellStyle::inverse, "7"},
      {CellStyle::invisible, "8"},
      {CellStyle::crossedOut, "9"},
  }};
  for (const auto& [flag, parameter] : styles) {
    if (attribute.style & flag) parameters.emplace_back(parameter);
  }
  appendColor(parameters, attribute.foreground, 30);
  appendColor(parameters, attribute.background, 40);
  std::string text = "\x1b[";
  for (std::size_t index = 0; index < parameters.size(); ++index) {
    if (index > 0) text.push_back(';');
    text += parameters[index];
  }
  return text + "m";
}

Bytes renderKeyframe(const ScreenContents& screen, const PrivateModeScanner& modes) {
  std::string out;
  out += "\x18\x1b[0m";
  out += modes.isAlternateScreen ? "\x1b[?1049h" : "\x1b[?1049l";
  out += "\x1b(B\x1b[r\x1b[H\x1b[2J";
  CellAttribute current;
  for (std::int64_t row = 0; row < screen.rows && row < static_cast<std::int64_t>(screen.lines.size()); ++row) {
    const auto& line = screen.lines[static_cast<std::size_t>(row)];
    if (!line) continue;
    const auto count = std::min<std::int64_t>(static_cast<std::int64_t>(line->size()), screen.columns);
    std::int64_t lastVisible = -1;
    for (std::int64_t index = 0; index < count; ++index) {
      if (!isBlank((*line)[static_cast<std::size_t>(index)])) lastVisible = index;
    }
    if (lastVisible < 0) continue;
    out += "\x1b[" + std::to_string(row + 1) + ";1H";
    for (std::int64_t index = 0; index <= lastVisible;) {
      const ScreenCell& cell = (*line)[static_cast<std::size_t>(index)];
      if (cell.width == 0) {
        ++index;
        continue;
      }
      if (cell.attribute != current) {
        out += graphicRendition(cell.attribute);
        current = cell.attribute;
      }
      out += cell.text.empty() ? std::string(" ") : cell.text;
      index += cell.width == 2 ? 2 : 1;
    }
  }
  out += "\x1b[0m";
  for (const auto& [mode, enabled] : modes.keyframeModes) {
    out += "\x1b[?" + std::to_string(mode) + (enabled ? "h" : "l");
  }
  out += modes.isApplicationKeypad ? "\x1b=" : "\x1b>";
  if (modes.isLineDrawing) out += "\x1b(0";
  if (screen.scrollTop != 0 || screen.scrollBottom != screen.rows - 1) {
    out += "\x1b[" + std::to_string(screen.scrollTop + 1) + ";" + std::to_string(screen.scrollBottom + 1) + "r";
  }
  out += "\x1b[" + std::to_string(screen.cursorRow + 1) + ";" + std::to_string(screen.cursorColumn + 1) + "H";
  return Bytes::fromText(out);
}

}  // namespace qv::terminal
