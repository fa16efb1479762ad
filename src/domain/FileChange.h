// A file an AI tool created or edited, as unified-diff hunks, and its cut to line and character limits.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/Enum.h"

namespace qv::domain {

struct FileChange {
  QV_NESTED_ENUM(Operation, created, edited)

  struct Line {
    QV_NESTED_ENUM(Kind, context, removed, added)
    Kind kind = Kind::context;
    // Without its line feed.
    std::string text;
    friend bool operator==(const Line&, const Line&) = default;
  };

  struct Hunk {
    // 0 when the old file had no lines.
    std::int64_t oldStart = 0;
    std::int64_t oldCount = 0;
    std::int64_t newStart = 1;
    std::int64_t newCount = 0;
    std::vector<Line> lines;
    friend bool operator==(const Hunk&, const Hunk&) = default;
  };

  // As the tool named it.
  std::string path;
  Operation operation = Operation::edited;
  std::vector<Hunk> hunks;
  // The hunks show only part of the change.
  bool truncated = false;

  // Writing `content` as a new file: one hunk of added lines, present even when empty.
  static FileChange created(std::string path, std::string_view content);
  // At most `lines` lines and `characters` user-perceived characters over all hunks. A cut keeps the
  // hunks' header numbers, shortens the line where the characters run out and marks the change truncated;
  // a change within both limits comes back unchanged.
  FileChange limited(std::int64_t lines, std::int64_t characters) const;
  std::int64_t addedLineCount() const;
  std::int64_t removedLineCount() const;
  std::int64_t lineCount() const;

  friend bool operator==(const FileChange&, const FileChange&) = default;
};

}  // namespace qv::domain
