// The session screen on the terminal service's keyframe emulator; numeric characters are judged by ICU.
#include "AIService/SessionScreen.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <iterator>

#include "AIService/detail/UnicodeScalars.h"
#include "TerminalService/KeyframeScreen.h"
#include "core/Text.h"

namespace qv::ai {

namespace {

std::unique_ptr<terminal::KeyframeScreen> trackedScreen(std::int64_t columns, std::int64_t rows) {
  auto screen = std::make_unique<terminal::KeyframeScreen>(columns, rows);
  screen->trackTouchedRows();
  return screen;
}

}  // namespace

SessionScreen::SessionScreen(std::int64_t columns, std::int64_t rows)
    : terminal_(trackedScreen(columns, rows)),
      columns_(columns),
      rows_(rows),
      current_(static_cast<std::size_t>(terminal_->rows())),
      unsettled_(current_.size(), true) {}

SessionScreen::~SessionScreen() = default;

void SessionScreen::feed(std::span<const std::uint8_t> bytes) {
  terminal_->feed(bytes);
}

void SessionScreen::resize(std::int64_t columns, std::int64_t rows) {
  terminal_ = trackedScreen(columns, rows);
  columns_ = columns;
  rows_ = rows;
  current_.assign(static_cast<std::size_t>(terminal_->rows()), std::string());
  unsettled_.assign(current_.size(), true);
  joinedStale_ = true;
}

void SessionScreen::read() {
  const auto touched = terminal_->takeTouchedRows();
  if (!touched) return;
  const auto last = std::min<std::int64_t>(touched->second, static_cast<std::int64_t>(current_.size()) - 1);
  for (auto row = std::max<std::int64_t>(touched->first, 0); row <= last; ++row) {
    auto text = terminal_->rowText(row);
    const auto kept = text.find_last_not_of(' ');
    text.resize(kept == std::string::npos ? 0 : kept + 1);
    auto& current = current_[static_cast<std::size_t>(row)];
    if (text == current) continue;
    current = std::move(text);
    unsettled_[static_cast<std::size_t>(row)] = true;
    joinedStale_ = true;
  }
}

std::vector<std::string> SessionScreen::lines() {
  read();
  return current_;
}

const std::string& SessionScreen::text() {
  if (!joinedStale_) return joined_;
  joined_.clear();
  for (std::size_t row = 0; row < current_.size(); ++row) {
    if (row > 0) joined_ += '\n';
    joined_ += current_[row];
  }
  joinedStale_ = false;
  return joined_;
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
  read();
  const auto count = static_cast<std::int64_t>(current_.size());
  if (!lastSettled_) {
    lastSettled_.emplace();
    for (const auto& row : current_) lastSettled_->push_back(settled(row));
    unsettled_.assign(current_.size(), false);
    return ScreenChange{0, std::max<std::int64_t>(count - 1, 0), count, count};
  }
  // Rows whose text is unchanged since the last look settle as they did then.
  auto& old = *lastSettled_;
  std::optional<ScreenChange> change;
  const std::size_t span = std::max(old.size(), current_.size());
  for (std::size_t index = 0; index < span; ++index) {
    bool differs = index >= old.size() || index >= current_.size();
    if (!differs && unsettled_[index]) {
      auto row = settled(current_[index]);
      differs = row != old[index];
      old[index] = std::move(row);
    }
    if (!differs) continue;
    const auto at = static_cast<std::int64_t>(index);
    if (!change) change = ScreenChange{at, at, 0, count};
    change->last = at;
    ++change->count;
  }
  for (std::size_t index = old.size(); index < current_.size(); ++index) old.push_back(settled(current_[index]));
  old.resize(current_.size());
  unsettled_.assign(current_.size(), false);
  return change;
}

}  // namespace qv::ai
