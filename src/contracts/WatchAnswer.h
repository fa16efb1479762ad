// The watch companion's answers: content for an ask, a plain acknowledgement or a refusal, with the
// conversation and terminal tail records that occur only inside answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "contracts/WatchBuilds.h"
#include "contracts/WatchCase.h"
#include "contracts/WatchListings.h"
#include "contracts/WatchLogTail.h"
#include "contracts/WatchQuestion.h"
#include "contracts/WatchScrollbackPage.h"
#include "contracts/WatchStatus.h"
#include "contracts/WatchTranscriptPage.h"
#include "core/Bytes.h"
#include "core/CoderFwd.h"
#include "core/Enum.h"
#include "core/Record.h"
#include "core/Time.h"
#include "core/Variant.h"

namespace qv::contracts {

// Why an ask got nothing else; the raw text is the only text a refusal has.
QV_ENUM(WatchRefusal, noAgent, agentSilent, sessionGone, questionGone, agentTooOld, sessionBusy, imageUnavailable,
        phoneOutOfTime, phoneLockedSinceRestart)

// An AI session's conversation reduced to its last message and its pending question.
struct WatchConversation {
  static constexpr std::int64_t lastMessageLimit = 600;

  std::optional<std::string> lastMessage;
  std::optional<WatchQuestion> question;
  std::optional<WatchStatus::Session> session;
  qv::Timestamp takenAt{};

  // The last message trimmed of white space; a longer one than 600 characters keeps its end behind "…".
  // A blank message stays present, as the empty text.
  static WatchConversation make(const std::optional<std::string>& lastMessage, std::optional<WatchQuestion> question,
                                std::optional<WatchStatus::Session> session, qv::Timestamp takenAt);
  friend bool operator==(const WatchConversation&, const WatchConversation&) = default;
};
QV_RECORD(WatchConversation, lastMessage, question, session, takenAt)

struct WatchTerminalTail {
  std::vector<std::string> lines;
  bool isFullScreen = false;
  std::optional<WatchQuestion> question;
  qv::Timestamp takenAt{};

  WatchTerminalTail replacingQuestion(std::optional<WatchQuestion> replacement) const {
    auto copy = *this;
    copy.question = std::move(replacement);
    return copy;
  }
  friend bool operator==(const WatchTerminalTail&, const WatchTerminalTail&) = default;
};
QV_RECORD(WatchTerminalTail, lines, isFullScreen, question, takenAt)

namespace WatchAnswerCase {
QV_WATCH_PAYLOAD_CASE(terminals, std::vector<WatchStatus::Terminal>)
QV_WATCH_PAYLOAD_CASE(tail, WatchTerminalTail)
// An ask that acts was carried out.
QV_UNIT_CASE(done)
QV_WATCH_PAYLOAD_CASE(refused, WatchRefusal)
QV_WATCH_PAYLOAD_CASE(overview, WatchStatus)
QV_WATCH_PAYLOAD_CASE(conversation, WatchConversation)
QV_WATCH_PAYLOAD_CASE(builds, WatchBuilds)
QV_WATCH_PAYLOAD_CASE(transcript, WatchTranscriptPage)
QV_WATCH_PAYLOAD_CASE(scrollback, WatchScrollbackPage)
QV_WATCH_PAYLOAD_CASE(processes, std::vector<WatchProcess>)
// The tail of a managed process's log.
QV_WATCH_PAYLOAD_CASE(log, WatchLogTail)
QV_WATCH_PAYLOAD_CASE(places, WatchPlaces)
// The terminal an openTerminal ask opened.
QV_WATCH_PAYLOAD_CASE(opened, WatchStatus::Terminal)
QV_WATCH_PAYLOAD_CASE(bookmarks, std::vector<WatchBookmark>)
// The bytes of one image of a transcript entry.
QV_WATCH_PAYLOAD_CASE(image, qv::Bytes)
}  // namespace WatchAnswerCase

using WatchAnswer =
    std::variant<WatchAnswerCase::terminals, WatchAnswerCase::tail, WatchAnswerCase::done, WatchAnswerCase::refused,
                 WatchAnswerCase::overview, WatchAnswerCase::conversation, WatchAnswerCase::builds,
                 WatchAnswerCase::transcript, WatchAnswerCase::scrollback, WatchAnswerCase::processes,
                 WatchAnswerCase::log, WatchAnswerCase::places, WatchAnswerCase::opened, WatchAnswerCase::bookmarks,
                 WatchAnswerCase::image>;

// The case name; "refused." and the refusal's raw text; "image(<n> bytes)".
std::string label(const WatchAnswer& answer);

}  // namespace qv::contracts

QV_CODED_ELSEWHERE(qv::contracts, WatchConversation, WatchTerminalTail)
