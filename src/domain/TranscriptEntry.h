// One item of an AI session's transcript, and AI tools found running in terminals on this computer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/Enum.h"
#include "core/Time.h"
#include "domain/AITool.h"
#include "domain/ApprovalRequest.h"
#include "domain/FileChange.h"
#include "domain/Identifiers.h"
#include "domain/SessionWording.h"
#include "domain/ToolBackgroundTask.h"

namespace qv::domain {

namespace TranscriptEntryCase {
struct userMessage {
  EntryID id;
  std::string text;
  // The text is a shortened form of what was written.
  bool truncated = false;
  qv::Timestamp at;
  friend bool operator==(const userMessage&, const userMessage&) = default;
};
struct assistantMessage {
  EntryID id;
  std::string text;
  bool truncated = false;
  qv::Timestamp at;
  friend bool operator==(const assistantMessage&, const assistantMessage&) = default;
};
// The tool used one of its own tools: its name and a short text of the call's input.
struct toolCall {
  EntryID id;
  std::string name;
  std::string summary;
  qv::Timestamp at;
  friend bool operator==(const toolCall&, const toolCall&) = default;
};
struct toolOutput {
  EntryID id;
  std::string text;
  bool truncated = false;
  qv::Timestamp at;
  friend bool operator==(const toolOutput&, const toolOutput&) = default;
};
struct approval {
  EntryID id;
  ApprovalRequest request;
  // None while nobody has decided.
  std::optional<ApprovalDecision> decision;
  qv::Timestamp at;
  friend bool operator==(const approval&, const approval&) = default;
};
struct notice {
  EntryID id;
  ProductNotice notice;
  qv::Timestamp at;
  friend bool operator==(const struct notice&, const struct notice&) = default;
};
struct fileChange {
  EntryID id;
  FileChange change;
  qv::Timestamp at;
  friend bool operator==(const fileChange&, const fileChange&) = default;
};
struct question {
  EntryID id;
  ToolQuestionForm form;
  bool answered = false;
  qv::Timestamp at;
  friend bool operator==(const question&, const question&) = default;
};
struct backgroundTask {
  EntryID id;
  ToolBackgroundTask task;
  qv::Timestamp at;
  friend bool operator==(const backgroundTask&, const backgroundTask&) = default;
};
}  // namespace TranscriptEntryCase

using TranscriptEntry =
    std::variant<TranscriptEntryCase::userMessage, TranscriptEntryCase::assistantMessage,
                 TranscriptEntryCase::toolCall, TranscriptEntryCase::toolOutput,
                 TranscriptEntryCase::approval, TranscriptEntryCase::notice, TranscriptEntryCase::fileChange,
                 TranscriptEntryCase::question, TranscriptEntryCase::backgroundTask>;

const EntryID& entryID(const TranscriptEntry& entry);
qv::Timestamp entryTime(const TranscriptEntry& entry);
// An unanswered question form, or an approval nobody has decided.
bool awaitsAnswer(const TranscriptEntry& entry);

// The identity of one tool process: its pid, and its start to tell it from a later process with that pid.
struct TerminalProcessID {
  std::int32_t pid = 0;
  qv::Timestamp startedAt;

  // The same pid and starts less than a millisecond apart: dates cross the wire in whole milliseconds.
  bool matches(const TerminalProcessID& other) const;
  friend bool operator==(const TerminalProcessID&, const TerminalProcessID&) = default;
};

QV_ENUM(ToolActivity, busy, idle, unknown)

// An AI tool found running in a terminal application on this computer.
struct TerminalConversation {
  TerminalProcessID id;
  AITool tool;
  WorkspaceID workspace;
  std::string folder;
  // The terminal application, when known.
  std::optional<std::string> host;
  ToolActivity activity = ToolActivity::unknown;
  friend bool operator==(const TerminalConversation&, const TerminalConversation&) = default;
};

}  // namespace qv::domain
