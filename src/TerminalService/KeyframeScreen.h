// One headless terminal screen (no scrollback) fed with a session's output and rendered as a keyframe.
// Replies the emulator would send to the host are dropped.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "TerminalService/KeyframeRender.h"
#include "TerminalService/PrivateModeScanner.h"
#include "core/Bytes.h"

namespace qv::terminal {

class KeyframeScreen {
 public:
  KeyframeScreen(std::int64_t columns, std::int64_t rows);
  KeyframeScreen(const KeyframeScreen&) = delete;
  KeyframeScreen& operator=(const KeyframeScreen&) = delete;
  ~KeyframeScreen();

  void feed(std::span<const std::uint8_t> output);
  ScreenContents contents() const;
  std::int64_t rows() const;
  std::int64_t columns() const;

  // From now on, notes which rows the output touches.
  void trackTouchedRows();
  // The first and last row touched since the last call (or since tracking began); none when none was.
  // Rows in between may be untouched.
  std::optional<std::pair<std::int64_t, std::int64_t>> takeTouchedRows();
  // The characters of one row, left to right, as contents() shows them: a blank for an empty cell, the
  // right half of a wide character left out, concealed text as blanks.
  std::string rowText(std::int64_t row) const;
  Bytes render(const PrivateModeScanner& modes) const { return renderKeyframe(contents(), modes); }

  struct Emulator;

 private:
  // Gives the emulator the text the filter held back; every read of the screen does it first.
  void flush() const;

  std::unique_ptr<Emulator> emulator_;
};

}  // namespace qv::terminal
