// The session screen on the terminal service's keyframe emulator; numeric characters are judged by ICU.
#include "AIService/SessionScreen.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <iterator>

#include "AIService/detail/UnicodeScalars.h"
#include "TerminalService/KeyframeScreen.h"
#include "core/Text.h"

namespace qv::ai {

SessionScreen::SessionScreen(std::int64_t columns, std::int64_t rows)
    : terminal_(std::make_unique<terminal::KeyframeScreen>(columns, rows)), columns_(columns), rows_(rows) {}

SessionScreen::~SessionScreen() = default;

void SessionScreen::feed(std::span<const std::uint8_t> bytes) {
  terminal_->feed(bytes);
}

void SessionScreen::resize(std::int64_t columns, std::int64_t rows) {
  terminal_ = std::make_unique<terminal::KeyframeScreen>(columns, rows);
  columns_ = columns;
  rows_ = rows;
}

std::vector<std::string> SessionScreen::lines() const {
  const auto contents = terminal_->contents();
  std::vector<std::string> rows;
  rows.reserve(static_cast<std::size_t>(contents.rows));
  for (const auto& line : contents.lines) {
    std::string row;
    if (line) {
      for (const auto& cell : *line) {
        if (cell.width == 0) continue;
        row += cell.text.empty() ? std::string(" ") : cell.text;
      }
    }
    while (!row.empty() && row.back() == ' ') row.pop_back();
    rows.push_back(std::move(row));
  }
  return rows;
}

bool SessionScreen::isSpinner(char32_t c) {
  if (c >= 0x2801 && c <= 0x283F) return c != 0x2805 && c != 0x2806 && c != 0x2807;
  switch (c) {
    case 0x2840: case 0x2880: case 0x28C0:
    case 0x287F: case 0x28BF: case 0x28DF: case 0x28EF: case 0x28F7: case 0x28FB: case 0x28FD: case 0x28FE:
    case 0x28FF:
    case 0x00B7: case 0x2022: case 0x2026:
      return true;
    default:
      break;
  }
  return (c >= 0x2581 && c <= 0x258F) || (c >= 0x25D0 && c <= 0x25D3) || (c >= 0x25F0 && c <= 0x25F7);
}

std::string SessionScreen::settled(std::string_view row) {
  std::string kept;
  kept.reserve(row.size());
  // In ASCII only the digits are numeric, and no spinner glyph is ASCII.
  if (text::isAscii(row)) {
    std::copy_if(row.begin(), row.end(), std::back_inserter(kept), [](char c) { return c < '0' || c > '9'; });
    return kept;
  }
  detail::forEachScalar(row, [&](char32_t c, std::string_view piece) {
    const bool dropped = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE || isSpinner(c);
    if (!dropped) kept.append(piece);
    return true;
  });
  return kept;
}

std::optional<SessionScreen::ScreenChange> SessionScreen::settledChange() {
  return settledChange(lines());
}

std::optional<SessionScreen::ScreenChange> SessionScreen::settledChange(std::vector<std::string> rows) {
  for (auto& row : rows) row = settled(row);
  const auto count = static_cast<std::int64_t>(rows.size());
  if (!lastSettled_) {
    lastSettled_ = std::move(rows);
    return ScreenChange{0, std::max<std::int64_t>(count - 1, 0), count, count};
  }
  const auto& old = *lastSettled_;
  std::optional<ScreenChange> change;
  const std::size_t span = std::max(old.size(), rows.size());
  for (std::size_t index = 0; index < span; ++index) {
    const bool differs = index >= old.size() || index >= rows.size() || old[index] != rows[index];
    if (!differs) continue;
    const auto at = static_cast<std::int64_t>(index);
    if (!change) change = ScreenChange{at, at, 0, count};
    change->last = at;
    ++change->count;
  }
  lastSettled_ = std::move(rows);
  return change;
}

}  // namespace qv::ai
