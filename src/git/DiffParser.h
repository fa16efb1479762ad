// The unified diff git prints for one file, as hunks of numbered lines. Pure; never fails.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/Enum.h"

namespace qv::git {

struct ParsedDiffLine {
  QV_NESTED_ENUM(Kind, context, added, removed);

  Kind kind = Kind::context;
  std::optional<std::int64_t> oldNumber;
  std::optional<std::int64_t> newNumber;
  // Without its marker character.
  std::string text;
  // Followed by git's "\ No newline at end of file".
  bool isMissingNewline = false;

  friend bool operator==(const ParsedDiffLine&, const ParsedDiffLine&) = default;
};

struct ParsedHunk {
  std::int64_t oldStart = 0;
  std::int64_t oldCount = 0;
  std::int64_t newStart = 0;
  std::int64_t newCount = 0;
  std::optional<std::string> heading;
  std::vector<ParsedDiffLine> lines;

  friend bool operator==(const ParsedHunk&, const ParsedHunk&) = default;
};

struct ParsedDiff {
  std::vector<ParsedHunk> hunks;
  bool isBinary = false;
  bool isTruncated = false;
  std::optional<std::string> renamedFrom;
  std::optional<std::string> fingerprint;

  friend bool operator==(const ParsedDiff&, const ParsedDiff&) = default;
};

struct DiffParser {
  // The most lines kept over all hunks of one text.
  std::int64_t lineLimit = 5000;

  ParsedDiff parse(std::string_view text) const;
};

// The fingerprint a device sends back with line staging: SHA-256 of git's exact diff output as 64
// lower-case hexadecimal digits.
struct DiffFingerprint {
  static std::string of(std::span<const std::uint8_t> bytes);
};

}  // namespace qv::git
