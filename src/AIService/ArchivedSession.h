// The archived form of an ended AI tool session: one JSON document with its identity, how it ended, what
// resumes it and its transcript. Dates are seconds since 2001-01-01, so archives written by earlier
// agents stay readable.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "contracts/AISessionContracts.h"
#include "contracts/AITranscriptContracts.h"
#include "core/Enum.h"
#include "core/Record.h"
#include "core/Time.h"
#include "core/Uuid.h"
#include "domain/AISession.h"
#include "domain/TranscriptEntry.h"

namespace qv::ai {

struct ArchivedEntry {
  QV_NESTED_ENUM(Kind, userMessage, assistantMessage, toolCall, toolOutput, approval, notice, fileChange, question,
                 backgroundTask)

  qv::Uuid id;
  Kind kind = Kind::notice;
  qv::Timestamp at{};
  std::optional<std::string> text;
  std::optional<std::string> name;
  std::optional<bool> truncated;
  std::optional<std::string> approvalDescription;
  std::optional<std::string> approvalCommand;
  // "low", "medium" or "high" when written; any text reads (as medium unless exactly low or high).
  std::optional<std::string> risk;
  // "approve" or "reject" when written; any text other than exactly "approve" reads as reject.
  std::optional<std::string> decision;
  std::optional<contracts::ProductNoticeDTO> notice;
  std::optional<contracts::FileChangeDTO> change;
  std::optional<contracts::ToolQuestionFormDTO> form;
  std::optional<contracts::BackgroundTaskDTO> task;

  // Every entry converts; an approval keeps its description, its command and its risk only.
  static ArchivedEntry from(const domain::TranscriptEntry& entry);
  // Every archived entry restores, missing fields taking their defaults.
  domain::TranscriptEntry restored() const;

  friend bool operator==(const ArchivedEntry&, const ArchivedEntry&) = default;
};
QV_RECORD(ArchivedEntry, id, kind, at, text, name, truncated, approvalDescription, approvalCommand, risk, decision,
          notice, change, form, task)

struct ArchivedSession {
  QV_NESTED_ENUM(Outcome, finished, failed, stopped)

  qv::Uuid id;
  std::string tool;
  std::string toolDisplayName;
  qv::Uuid workspace;
  std::string title;
  qv::Timestamp startedAt{};
  qv::Timestamp finishedAt{};
  std::optional<std::string> summary;
  std::optional<contracts::ProductNoticeDTO> summaryNotice;
  std::optional<Outcome> outcome;
  std::optional<std::string> resumeKey;
  std::optional<std::string> directory;
  std::vector<ArchivedEntry> entries;

  // The state the archived session is shown in.
  domain::AISessionState state() const;

  // The document as stored, and back: none when any value of it does not read.
  std::optional<std::string> encoded() const;
  static std::optional<ArchivedSession> decoded(std::string_view text);

  friend bool operator==(const ArchivedSession&, const ArchivedSession&) = default;
};
QV_RECORD(ArchivedSession, id, tool, toolDisplayName, workspace, title, startedAt, finishedAt, summary, summaryNotice,
          outcome, resumeKey, directory, entries)

}  // namespace qv::ai
