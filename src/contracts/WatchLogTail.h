// The end of a log as the watch shows it: at most 80 clean lines of at most 160 characters, with the
// lines that look like errors marked.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/CoderFwd.h"
#include "core/Record.h"
#include "core/Time.h"

namespace qv::contracts {

// Text lengths count user-perceived characters. The builders cut; decoding keeps what it reads.
struct WatchLogTail {
  static constexpr std::int64_t maxLines = 80;
  static constexpr std::int64_t maxLineLength = 160;
  static constexpr std::int64_t titleLimit = 40;

  std::string title;
  // Oldest first.
  std::vector<std::string> lines;
  // Positions in lines, ascending.
  std::vector<std::int64_t> errorLines;
  bool isComplete = false;
  // Lines were left out, by the maker or by the builder.
  bool isTruncated = false;
  qv::Timestamp takenAt{};

  // The last 80 lines, each cut to 160 characters, the title to 40 (nothing appended), the error lines
  // found among the kept lines; truncated when the maker says so or lines were dropped.
  static WatchLogTail make(std::string_view title, const std::vector<std::string>& lines, bool isComplete,
                           bool isTruncated, qv::Timestamp takenAt);
  // The same from raw terminal output, its clean lines less the blank ones at its end.
  static WatchLogTail fromOutput(std::string_view title, std::string_view text, bool isComplete, bool isTruncated,
                                 qv::Timestamp takenAt);
  // Whether the line, in lower case, holds an error marker anywhere.
  static bool isErrorLine(std::string_view line);
  // The output without escape sequences and control characters, split into lines; a line redrawn with
  // carriage returns shows its last drawing. Always at least one line.
  static std::vector<std::string> cleanLines(std::string_view text);

  friend bool operator==(const WatchLogTail&, const WatchLogTail&) = default;
};
QV_RECORD(WatchLogTail, title, lines, errorLines, isComplete, isTruncated, takenAt)

}  // namespace qv::contracts

QV_CODED_ELSEWHERE(qv::contracts, WatchLogTail)
