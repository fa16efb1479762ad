// The headless screen of a terminal-channel tool session: the rows the tool drew, as text, and whether
// they changed in a way that matters (spinner frames and running counters do not). A read takes again
// only the rows the output touched since the last one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qv::terminal {
class KeyframeScreen;
}

namespace qv::ai {

class SessionScreen {
 public:
  struct ScreenChange {
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::int64_t count = 0;
    std::int64_t rows = 0;
    friend bool operator==(const ScreenChange&, const ScreenChange&) = default;
  };

  // No scrollback; replies the emulator would send to the tool are dropped.
  SessionScreen(std::int64_t columns, std::int64_t rows);
  SessionScreen(const SessionScreen&) = delete;
  SessionScreen& operator=(const SessionScreen&) = delete;
  ~SessionScreen();

  void feed(std::span<const std::uint8_t> bytes);
  std::int64_t columns() const { return columns_; }
  std::int64_t rows() const { return rows_; }
  // A screen of the new size, blank until the tool redraws it (a resized tool repaints its screen).
  void resize(std::int64_t columns, std::int64_t rows);

  // Reads the screen: one entry per row, each cell's character (a blank for an empty cell), trailing
  // blanks removed.
  std::vector<std::string> lines();
  // Reads the screen and gives the rows changed since the previous call, digits and spinner glyphs left
  // out; the first call reports every row.
  std::optional<ScreenChange> settledChange();
  // The rows as last read, joined with line feeds.
  const std::string& text();

  // A row without its spinner glyphs and numeric characters.
  static std::string settled(std::string_view row);
  static bool isSpinner(char32_t character);

 private:
  // Takes the rows the output touched since the last read, noting those whose text changed.
  void read();

  std::unique_ptr<terminal::KeyframeScreen> terminal_;
  std::int64_t columns_;
  std::int64_t rows_;
  // The rows as last read, and which of them changed since the last settled change.
  std::vector<std::string> current_;
  std::vector<bool> unsettled_;
  std::string joined_;
  bool joinedStale_ = true;
  std::optional<std::vector<std::string>> lastSettled_;
};

}  // namespace qv::ai
