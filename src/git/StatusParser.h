// git's machine-readable status (porcelain v2, NUL-separated, with branch headers) as a parsed status.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/Variant.h"

namespace qv::git {

namespace ParsedChangeKindCase {
QV_UNIT_CASE(added)
QV_UNIT_CASE(modified)
QV_UNIT_CASE(deleted)
struct renamed {
  std::string from;
  friend bool operator==(const renamed&, const renamed&) = default;
};
struct copied {
  std::string from;
  friend bool operator==(const copied&, const copied&) = default;
};
QV_UNIT_CASE(typeChanged)
}  // namespace ParsedChangeKindCase

using ParsedChangeKind =
    std::variant<ParsedChangeKindCase::added, ParsedChangeKindCase::modified, ParsedChangeKindCase::deleted,
                 ParsedChangeKindCase::renamed, ParsedChangeKindCase::copied, ParsedChangeKindCase::typeChanged>;

struct ParsedChange {
  // Relative to the work tree's top; for a rename or copy, the new path.
  std::string path;
  ParsedChangeKind kind;
  bool isSubmodule = false;
  friend bool operator==(const ParsedChange&, const ParsedChange&) = default;
};

struct ParsedUntracked {
  std::string path;
  bool isDirectory = false;
  friend bool operator==(const ParsedUntracked&, const ParsedUntracked&) = default;
};

struct ParsedStatus {
  std::optional<std::string> branch;
  std::optional<std::string> upstreamBranch;
  std::optional<std::int64_t> ahead;
  std::optional<std::int64_t> behind;
  std::optional<std::string> head;
  std::vector<ParsedChange> staged;
  std::vector<ParsedChange> unstaged;
  std::vector<ParsedUntracked> untracked;
  std::vector<std::string> conflicted;
  friend bool operator==(const ParsedStatus&, const ParsedStatus&) = default;
};

struct StatusParseFailure {
  // The whole offending record.
  std::string malformedEntry;
  // "malformedEntry(\"…\")", the record quoted and escaped.
  std::string description() const;
  friend bool operator==(const StatusParseFailure&, const StatusParseFailure&) = default;
};

struct StatusParser {
  std::expected<ParsedStatus, StatusParseFailure> parse(std::span<const std::uint8_t> output) const;
};

}  // namespace qv::git
