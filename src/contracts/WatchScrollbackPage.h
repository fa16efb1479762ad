// A page of numbered lines from a terminal's scrollback as the watch shows it, and the cursor that asks
// for the lines before one of them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "contracts/WatchQuestion.h"
#include "core/CoderFwd.h"
#include "core/Record.h"
#include "core/Time.h"
#include "core/Uuid.h"

namespace qv::contracts {

struct WatchTerminalLine {
  // The line's number in its buffer, and its identity.
  std::int64_t number = 0;
  std::string text;
  friend bool operator==(const WatchTerminalLine&, const WatchTerminalLine&) = default;
};
QV_RECORD(WatchTerminalLine, number, text)

// A line of one buffer: numbers of different buffers never compare.
struct WatchScrollbackCursor {
  qv::Uuid buffer;
  std::int64_t line = 0;
  friend bool operator==(const WatchScrollbackCursor&, const WatchScrollbackCursor&) = default;
};
QV_RECORD(WatchScrollbackCursor, buffer, line)

struct WatchScrollbackPage {
  // The buffer the line numbers belong to.
  qv::Uuid buffer;
  std::vector<WatchTerminalLine> lines;
  bool hasEarlier = false;
  bool isFullScreen = false;
  std::optional<WatchQuestion> question;
  qv::Timestamp takenAt{};

  WatchScrollbackPage replacingQuestion(std::optional<WatchQuestion> replacement) const {
    auto copy = *this;
    copy.question = std::move(replacement);
    return copy;
  }
  friend bool operator==(const WatchScrollbackPage&, const WatchScrollbackPage&) = default;
};
QV_RECORD(WatchScrollbackPage, buffer, lines, hasEarlier, isFullScreen, question, takenAt)

}  // namespace qv::contracts

QV_CODED_ELSEWHERE(qv::contracts, WatchTerminalLine, WatchScrollbackCursor, WatchScrollbackPage)
