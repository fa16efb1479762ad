// The profile document that teaches the agent an AI command-line tool: how to find it, how to start it
// with a task, and which screen texts are its approval prompts.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Enum.h"
#include "core/Record.h"

namespace qv::ai {

struct ApprovalPattern {
  QV_NESTED_ENUM(ActionKind, runCommand, other);
  QV_NESTED_ENUM(RiskLevel, low, medium, high);

  // Capture group numbers of `match`.
  struct Captures {
    std::optional<std::int64_t> command;
    std::optional<std::int64_t> description;
    friend bool operator==(const Captures&, const Captures&) = default;
  };
  // The texts typed to approve and to reject.
  struct Replies {
    std::string approve;
    std::string reject;
    friend bool operator==(const Replies&, const Replies&) = default;
  };

  // An ICU regular expression compiled without options.
  std::string match;
  ActionKind action = ActionKind::other;
  // None: judged from the action.
  std::optional<RiskLevel> risk;
  // None: the whole match describes the approval.
  std::optional<Captures> captures;
  // None: "y" and "n".
  std::optional<Replies> replies;

  friend bool operator==(const ApprovalPattern&, const ApprovalPattern&) = default;
};

struct ToolProfile {
  static constexpr std::int64_t currentFormatVersion = 1;

  struct Detection {
    // A name looked up on the search path, or a path.
    std::string command;
    // None or empty: the version is not asked.
    std::optional<std::vector<std::string>> versionArgs;
    friend bool operator==(const Detection&, const Detection&) = default;
  };
  struct Launch {
    static constexpr std::string_view taskPlaceholder = "{{task}}";
    std::vector<std::string> args;
    std::map<std::string, std::string> env;

    // Each "{{task}}" replaced by the trimmed task; an argument holding one is left out without a task.
    std::vector<std::string> arguments(std::string_view task) const;
    friend bool operator==(const Launch&, const Launch&) = default;
  };
  struct Patterns {
    // In priority order: the first that matches wins.
    std::vector<ApprovalPattern> approval;
    // Its presence declares a structured transcript.
    std::optional<std::string> assistantMessage;

    bool isEmpty() const { return approval.empty() && !assistantMessage; }
    friend bool operator==(const Patterns&, const Patterns&) = default;
  };

  std::int64_t formatVersion = 0;
  std::string tool;
  std::optional<std::string> displayName;
  Detection detect;
  std::optional<Launch> launch;
  Patterns patterns;

  // Without a launch section, the untrimmed task as the only argument (none for an empty task).
  std::vector<std::string> arguments(std::string_view task) const;

  // Reading fails with the JSON path and reason of the first fault.
  static std::expected<ToolProfile, std::string> read(std::string_view document);
  std::string write() const;

  friend bool operator==(const ToolProfile&, const ToolProfile&) = default;
};

QV_RECORD_FIELDS(ApprovalPattern::Captures, qv::field("command", &ApprovalPattern::Captures::command),
                 qv::field("description", &ApprovalPattern::Captures::description))
QV_CHECK_RECORD(ApprovalPattern::Captures, command, description)
QV_RECORD(ApprovalPattern::Replies, approve, reject)
QV_RECORD_FIELDS(ApprovalPattern, qv::field("match", &ApprovalPattern::match),
                 qv::field("action", &ApprovalPattern::action, qv::Presence::defaulted),
                 qv::field("risk", &ApprovalPattern::risk), qv::field("captures", &ApprovalPattern::captures),
                 qv::field("replies", &ApprovalPattern::replies))
QV_CHECK_RECORD(ApprovalPattern, match, action, risk, captures, replies)
QV_RECORD(ToolProfile::Detection, command, versionArgs)
QV_RECORD_FIELDS(ToolProfile::Launch, qv::field("args", &ToolProfile::Launch::args, qv::Presence::defaulted),
                 qv::field("env", &ToolProfile::Launch::env, qv::Presence::defaulted))
QV_CHECK_RECORD(ToolProfile::Launch, args, env)
QV_RECORD_FIELDS(ToolProfile::Patterns,
                 qv::field("approval", &ToolProfile::Patterns::approval, qv::Presence::defaulted),
                 qv::field("assistantMessage", &ToolProfile::Patterns::assistantMessage))
QV_CHECK_RECORD(ToolProfile::Patterns, approval, assistantMessage)
QV_RECORD_FIELDS(ToolProfile, qv::field("formatVersion", &ToolProfile::formatVersion),
                 qv::field("tool", &ToolProfile::tool), qv::field("displayName", &ToolProfile::displayName),
                 qv::field("detect", &ToolProfile::detect), qv::field("launch", &ToolProfile::launch),
                 qv::field("patterns", &ToolProfile::patterns, qv::Presence::defaulted))
QV_CHECK_RECORD(ToolProfile, formatVersion, tool, displayName, detect, launch, patterns)

}  // namespace qv::ai
