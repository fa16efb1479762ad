// Git results that describe content and history: diffs, file changes, commits and history queries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/Enum.h"
#include "core/Time.h"
#include "core/Variant.h"
#include "domain/Identifiers.h"
#include "domain/ResourceSearch.h"
#include "domain/WorkspacePath.h"

namespace qv::domain {

QV_ENUM(DiffLineKind, context, added, removed)

struct DiffLine {
  DiffLineKind kind = DiffLineKind::context;
  // Absent for an added line.
  std::optional<std::int64_t> oldNumber;
  // Absent for a removed line.
  std::optional<std::int64_t> newNumber;
  std::string text;
  // The last line of its file, without a line break after it.
  bool isMissingNewline = false;

  friend bool operator==(const DiffLine&, const DiffLine&) = default;
};

// A half-open range of line numbers.
using LineRange = ColumnRange;

struct DiffHunk {
  LineRange oldRange;
  LineRange newRange;
  // The section heading after the hunk's ranges, such as the enclosing function.
  std::optional<std::string> heading;
  std::vector<DiffLine> lines;

  friend bool operator==(const DiffHunk&, const DiffHunk&) = default;
};

struct GitDiff {
  WorkspacePath path;
  std::vector<DiffHunk> hunks;
  // Git treats the file as binary; there are no hunks.
  bool isBinary = false;
  // The hunks were cut short at a line limit.
  bool isTruncated = false;
  std::optional<WorkspacePath> renamedFrom;

  // A text file without changes; a binary diff is never empty.
  bool isEmpty() const { return hunks.empty() && !isBinary; }
  friend bool operator==(const GitDiff&, const GitDiff&) = default;
};

namespace ChangeKindCase {
QV_UNIT_CASE(added)
QV_UNIT_CASE(modified)
QV_UNIT_CASE(deleted)
struct renamed {
  WorkspacePath from;
  friend bool operator==(const renamed&, const renamed&) = default;
};
struct copied {
  WorkspacePath from;
  friend bool operator==(const copied&, const copied&) = default;
};
// The kind of entry changed, such as a file that became a symbolic link.
QV_UNIT_CASE(typeChanged)
}  // namespace ChangeKindCase

using ChangeKind = std::variant<ChangeKindCase::added, ChangeKindCase::modified, ChangeKindCase::deleted,
                                ChangeKindCase::renamed, ChangeKindCase::copied, ChangeKindCase::typeChanged>;

struct GitFileChange {
  WorkspacePath path;
  ChangeKind change;

  friend bool operator==(const GitFileChange&, const GitFileChange&) = default;
};

struct Signature {
  std::string name;
  std::string email;
  qv::Timestamp date{};

  friend bool operator==(const Signature&, const Signature&) = default;
};

struct CommitRef {
  // A local branch, a remote-tracking branch, a tag or the checked-out HEAD.
  QV_NESTED_ENUM(Kind, local, remote, tag, head)

  Kind kind = Kind::local;
  std::string name;

  friend bool operator==(const CommitRef&, const CommitRef&) = default;
};

// A commit, identified by its object name.
struct Commit {
  CommitID id;
  // The first line of the message.
  std::string summary;
  // The rest of the message, when there is any.
  std::optional<std::string> body;
  Signature author;
  Signature committer;
  // In git's order; empty for a root commit.
  std::vector<CommitID> parents;
  std::vector<CommitRef> refs;

  // When it was committed, not when it was written.
  qv::Timestamp date() const { return committer.date; }
  bool isMerge() const { return parents.size() >= 2; }
  friend bool operator==(const Commit&, const Commit&) = default;
};

// A revision as a device names it: an object name, a branch, a tag or any revision expression.
struct RevisionRef {
  std::string rawValue;

  friend bool operator==(const RevisionRef&, const RevisionRef&) = default;
};

// An absent field does not filter; a present one does, even when it holds an empty text.
struct HistoryFilter {
  std::optional<std::string> author;
  std::optional<WorkspacePath> path;
  std::optional<std::string> messageContains;
  // Walk from this revision instead of HEAD.
  std::optional<RevisionRef> revision;

  static const HistoryFilter& empty() {
    static const HistoryFilter shared{};
    return shared;
  }
  bool isEmpty() const { return !author && !path && !messageContains && !revision; }
  friend bool operator==(const HistoryFilter&, const HistoryFilter&) = default;
};

struct CommitPage {
  std::vector<Commit> commits;
  // The cursor of the following page, when there is one.
  std::optional<PageCursor> cursor;

  friend bool operator==(const CommitPage&, const CommitPage&) = default;
};

struct CommitDetails {
  Commit commit;
  std::vector<GitFileChange> files;

  friend bool operator==(const CommitDetails&, const CommitDetails&) = default;
};

}  // namespace qv::domain
