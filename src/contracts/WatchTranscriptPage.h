// The watch's bounded page of an AI session's transcript: compact messages ending with the newest one or
// just before one the watch already has, runs of tool calls folded into one message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "contracts/WatchQuestion.h"
#include "contracts/WatchStatus.h"
#include "core/CoderFwd.h"
#include "core/Enum.h"
#include "core/Record.h"
#include "core/Time.h"
#include "core/Uuid.h"

namespace qv::contracts {

struct TranscriptEntryDTO;

// One image of a transcript entry, named by the entry and the index its image record states.
struct WatchImageRef {
  qv::Uuid entry;
  std::int64_t index = 0;

  // "<ENTRY UUID>#<index>".
  std::string id() const;
  friend bool operator==(const WatchImageRef&, const WatchImageRef&) = default;
};
QV_RECORD(WatchImageRef, entry, index)

// Text lengths count user-perceived characters.
struct WatchMessage {
  // Any other text reads as notice.
  QV_NESTED_ENUM(Role, user, assistant, tools, approval, question, change, notice)
  QV_NESTED_ENUM_TOLERANT(Role, notice)

  static constexpr std::int64_t imageLimit = 4;
  // A tool call's line, before its "…".
  static constexpr std::int64_t toolLineLimit = 60;
  // Calls of a group that get a line of their own; the rest are counted in a "+n" line.
  static constexpr std::int64_t toolGroupLines = 5;

  // The entry's, or for a tools message the group's first call's.
  qv::Uuid id;
  Role role = Role::notice;
  std::string text;
  qv::Timestamp at{};
  // Never an empty list when built: absent when there are none.
  std::optional<std::vector<WatchImageRef>> images;

  // The message of an entry other than a tool call or output: its text (with a decision's mark, a
  // change's operation and path, or a task's state mark) trimmed and cut with "…" to 1200 characters
  // for an assistant and 300 for the rest; none when it has neither text nor images.
  static std::optional<WatchMessage> fromEntry(const TranscriptEntryDTO& entry);
  // A tool call's name and text joined by a space, cut to 60 characters and "…".
  static std::string toolLine(const TranscriptEntryDTO& call);

  const qv::Uuid& identity() const { return id; }
  friend bool operator==(const WatchMessage&, const WatchMessage&) = default;
};
QV_RECORD(WatchMessage, id, role, text, at, images)

struct WatchTranscriptPage {
  static constexpr std::int64_t newestPageLimit = 15;
  static constexpr std::int64_t earlierPageLimit = 25;
  static constexpr std::int64_t characterBudget = 24000;
  static constexpr std::int64_t assistantTextLimit = 1200;
  static constexpr std::int64_t textLimit = 300;

  // Oldest first.
  std::vector<WatchMessage> messages;
  // Older messages exist before the first one.
  bool hasEarlier = false;
  std::optional<WatchQuestion> question;
  std::optional<WatchStatus::Session> session;
  qv::Timestamp takenAt{};

  // The page of the session's entries (any order) ending just before the message `before` names (an
  // empty page when none has that id), or with the newest message: at most 15 messages, 25 with
  // `before`, within 24000 characters of text, the newest always taken.
  static WatchTranscriptPage make(const std::vector<TranscriptEntryDTO>& entries, std::optional<qv::Uuid> before,
                                  std::optional<WatchQuestion> question, std::optional<WatchStatus::Session> session,
                                  qv::Timestamp takenAt);
  // Every message of the entries in time order (equal times keep their order), consecutive tool calls
  // folded into one tools message carrying the images of the tool outputs between them.
  static std::vector<WatchMessage> messagesOf(const std::vector<TranscriptEntryDTO>& entries);

  friend bool operator==(const WatchTranscriptPage&, const WatchTranscriptPage&) = default;
};
QV_RECORD(WatchTranscriptPage, messages, hasEarlier, question, session, takenAt)

// The request of the transcript-page message: the page ending before `before`, or the newest page.
struct TranscriptPageRequest {
  qv::Uuid session;
  std::optional<qv::Uuid> before;
  friend bool operator==(const TranscriptPageRequest&, const TranscriptPageRequest&) = default;
};
QV_RECORD(TranscriptPageRequest, session, before)

}  // namespace qv::contracts

QV_CODED_ELSEWHERE(qv::contracts, WatchImageRef, WatchMessage, WatchTranscriptPage, TranscriptPageRequest)
