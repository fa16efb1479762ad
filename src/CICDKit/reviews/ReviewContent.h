// What a request contains and what the user writes: commits, changed files, comments, the line a new
// comment is aimed at, branch comparisons, drafts and the result of opening a request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "CICDKit/reviews/ReviewValues.h"

namespace qv::cicd {

struct ReviewCommit {
  std::string sha;
  // The message's first line, derived on construction.
  std::string title;
  std::string message;
  std::string author;
  std::optional<qv::Timestamp> date;

  static ReviewCommit make(std::string sha, std::string message, std::string author,
                           std::optional<qv::Timestamp> date);
  // The message after its first line, trimmed; empty without a line feed.
  std::string body() const;

  friend bool operator==(const ReviewCommit&, const ReviewCommit&) = default;
};

struct ReviewFile {
  QV_NESTED_ENUM(Change, added, modified, removed, renamed, copied, changed)

  std::string path;
  // For a renamed or copied file.
  std::optional<std::string> previousPath;
  Change change = Change::changed;
  std::optional<std::int64_t> additions;
  std::optional<std::int64_t> deletions;
  // Unified-diff hunks as the host sends them.
  std::optional<std::string> patch;

  friend bool operator==(const ReviewFile&, const ReviewFile&) = default;
};

namespace ReviewCommentKindCase {
QV_UNIT_CASE(general)
struct inline_ {
  static constexpr std::string_view caseName = "inline";
  std::string path;
  std::optional<std::int64_t> line;
  friend bool operator==(const inline_&, const inline_&) = default;
};
// The summary comment of a submitted review.
struct review {
  static constexpr std::string_view caseName = "review";
  ReviewDecision decision = ReviewDecision::commented;
  friend bool operator==(const review&, const review&) = default;
};
}  // namespace ReviewCommentKindCase

struct ReviewComment {
  using Kind = std::variant<ReviewCommentKindCase::general, ReviewCommentKindCase::inline_,
                            ReviewCommentKindCase::review>;

  // Unique among the request's comments: "issue-", "review-", "line-" or "note-" and the host's number.
  std::string id;
  std::string author;
  std::string body;
  std::optional<qv::Timestamp> createdAt;
  Kind kind;
  // Comments with equal thread identifiers form one conversation.
  std::optional<std::string> threadID;
  bool isReply = false;

  friend bool operator==(const ReviewComment&, const ReviewComment&) = default;
};

struct ReviewLineTarget {
  std::string path;
  std::optional<std::string> oldPath;
  std::optional<std::int64_t> oldLine;
  std::optional<std::int64_t> newLine;

  // A removed line: the comment belongs to the file's old version.
  bool isOnOldSide() const { return !newLine && oldLine; }

  friend bool operator==(const ReviewLineTarget&, const ReviewLineTarget&) = default;
};

struct ReviewComparison {
  std::int64_t aheadBy = 0;
  std::vector<ReviewCommit> commits;
  std::optional<std::int64_t> changedFiles;

  // Opening a request would propose nothing.
  bool isEmpty() const { return aheadBy == 0 || (changedFiles && *changedFiles == 0); }

  friend bool operator==(const ReviewComparison&, const ReviewComparison&) = default;
};

struct ReviewDraft {
  std::string sourceBranch;
  std::string targetBranch;
  std::string title;
  std::string body;
  bool isDraft = false;
  std::vector<std::string> reviewers;
  std::vector<std::string> labels;

  friend bool operator==(const ReviewDraft&, const ReviewDraft&) = default;
};

namespace ReviewCreationWarningCase {
struct reviewersNotAssigned {
  static constexpr std::string_view caseName = "reviewersNotAssigned";
  std::vector<std::string> logins;
  friend bool operator==(const reviewersNotAssigned&, const reviewersNotAssigned&) = default;
};
struct labelsNotApplied {
  static constexpr std::string_view caseName = "labelsNotApplied";
  std::vector<std::string> names;
  friend bool operator==(const labelsNotApplied&, const labelsNotApplied&) = default;
};
}  // namespace ReviewCreationWarningCase

struct ReviewCreation {
  using Warning =
      std::variant<ReviewCreationWarningCase::reviewersNotAssigned, ReviewCreationWarningCase::labelsNotApplied>;

  ReviewSummary summary;
  // What of the draft was not carried out.
  std::vector<Warning> warnings;

  friend bool operator==(const ReviewCreation&, const ReviewCreation&) = default;
};

}  // namespace qv::cicd
