// The watch companion's asks: the views it asks for and the acts it asks for, each with a short label
// that names it without its content, and the shortcut keys a watch can press.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "contracts/AIToolContracts.h"
#include "contracts/WatchBuilds.h"
#include "contracts/WatchCase.h"
#include "contracts/WatchScrollbackPage.h"
#include "contracts/WatchTranscriptPage.h"
#include "core/Bytes.h"
#include "core/Enum.h"
#include "core/Record.h"
#include "core/Uuid.h"
#include "core/Variant.h"
#include "domain/TerminalKey.h"

namespace qv::contracts {

// The keys a watch can press; the raw text is the case name.
QV_ENUM(WatchShortcut, enter, yes, no, interrupt, tab, escape, up, down, left, right, endOfInput)

namespace WatchShortcuts {
// enter, yes, no, interrupt.
std::vector<WatchShortcut> replyKeys();
// up, down, left, right, tab, escape, endOfInput: the arrows first.
std::vector<WatchShortcut> navigationKeys();
// What the key sends as terminal input: the ANSI cursor sequences for the arrows, "y" or "n" and a
// carriage return for yes and no.
qv::Bytes inputBytes(WatchShortcut shortcut);
// The shortcut a key action amounts to with nothing held: escape, tab, enter and the arrows as plain
// keys, Ctrl-D as endOfInput, the interrupt as interrupt; none for anything else.
std::optional<WatchShortcut> fromAction(const domain::TerminalKeyAction& action, domain::TerminalModifiers held);
}  // namespace WatchShortcuts

// Every `session` is a terminal or an AI session as the watch lists them; the case says which.
namespace WatchAskCase {
#define QV_WATCH_SESSION_ASK(name)                              \
  struct name {                                                 \
    static constexpr std::string_view caseName = #name;         \
    qv::Uuid session;                                           \
    friend bool operator==(const name&, const name&) = default; \
  };                                                            \
  QV_RECORD(name, session)
#define QV_WATCH_TEXT_ASK(name, member)                         \
  struct name {                                                 \
    static constexpr std::string_view caseName = #name;         \
    qv::Uuid session;                                           \
    std::string member;                                         \
    friend bool operator==(const name&, const name&) = default; \
  };                                                            \
  QV_RECORD(name, session, member)

QV_UNIT_CASE(terminals)
QV_WATCH_SESSION_ASK(tail)
// Answers the pending question of a terminal or an AI session.
QV_WATCH_TEXT_ASK(answer, reply)
// The chosen options' positions in the question's option list.
struct choose {
  static constexpr std::string_view caseName = "choose";
  qv::Uuid session;
  std::vector<std::int64_t> picks;
  friend bool operator==(const choose&, const choose&) = default;
};
QV_RECORD(choose, session, picks)
QV_UNIT_CASE(disconnect)
QV_UNIT_CASE(overview)
QV_WATCH_SESSION_ASK(conversation)
struct press {
  static constexpr std::string_view caseName = "press";
  qv::Uuid session;
  WatchShortcut key = WatchShortcut::enter;
  friend bool operator==(const press&, const press&) = default;
};
QV_RECORD(press, session, key)
// The id of one of the watch's paired computers.
struct connect {
  static constexpr std::string_view caseName = "connect";
  std::string mac;
  friend bool operator==(const connect&, const connect&) = default;
};
QV_RECORD(connect, mac)
QV_WATCH_PAYLOAD_CASE(builds, WatchBuildsAsk)
// The page ending before the message `before`; the newest page when absent.
struct transcript {
  static constexpr std::string_view caseName = "transcript";
  qv::Uuid session;
  std::optional<qv::Uuid> before;
  friend bool operator==(const transcript&, const transcript&) = default;
};
QV_RECORD(transcript, session, before)
// The lines before the cursor's line; the current page when absent.
struct scrollback {
  static constexpr std::string_view caseName = "scrollback";
  qv::Uuid session;
  std::optional<WatchScrollbackCursor> before;
  friend bool operator==(const scrollback&, const scrollback&) = default;
};
QV_RECORD(scrollback, session, before)
QV_UNIT_CASE(processes)
struct processLog {
  static constexpr std::string_view caseName = "processLog";
  qv::Uuid process;
  friend bool operator==(const processLog&, const processLog&) = default;
};
QV_RECORD(processLog, process)
struct places {
  static constexpr std::string_view caseName = "places";
  std::optional<qv::Uuid> workspace;
  std::string path;
  friend bool operator==(const places&, const places&) = default;
};
QV_RECORD(places, workspace, path)
struct openTerminal {
  static constexpr std::string_view caseName = "openTerminal";
  qv::Uuid workspace;
  std::string path;
  friend bool operator==(const openTerminal&, const openTerminal&) = default;
};
QV_RECORD(openTerminal, workspace, path)
QV_WATCH_SESSION_ASK(closeTerminal)
QV_WATCH_TEXT_ASK(type, text)
QV_UNIT_CASE(bookmarks)
QV_WATCH_TEXT_ASK(message, text)
struct key {
  static constexpr std::string_view caseName = "key";
  qv::Uuid session;
  domain::TerminalKeyAction action;
  domain::TerminalModifiers held;
  friend bool operator==(const key&, const key&) = default;
};
QV_RECORD(key, session, action, held)
// The member shares the case's name, so the type is named with its struct keyword here.
struct image {
  static constexpr std::string_view caseName = "image";
  qv::Uuid session;
  WatchImageRef image;
  friend bool operator==(const struct image&, const struct image&) = default;
};
QV_RECORD_FIELDS(struct image, qv::field("session", &image::session), qv::field("image", &image::image))
QV_CHECK_RECORD(struct image, session, reference)
// The token travels with the decision.
struct decide {
  static constexpr std::string_view caseName = "decide";
  qv::Uuid session;
  qv::Uuid approval;
  ApprovalDecisionDTO decision = ApprovalDecisionDTO::approve;
  qv::Uuid token;
  friend bool operator==(const decide&, const decide&) = default;
};
QV_RECORD(decide, session, approval, decision, token)

#undef QV_WATCH_SESSION_ASK
#undef QV_WATCH_TEXT_ASK
}  // namespace WatchAskCase

using WatchAsk =
    std::variant<WatchAskCase::terminals, WatchAskCase::tail, WatchAskCase::answer, WatchAskCase::choose,
                 WatchAskCase::disconnect, WatchAskCase::overview, WatchAskCase::conversation,
                 WatchAskCase::press, WatchAskCase::connect, WatchAskCase::builds, WatchAskCase::transcript,
                 WatchAskCase::scrollback, WatchAskCase::processes, WatchAskCase::processLog,
                 WatchAskCase::places, WatchAskCase::openTerminal, WatchAskCase::closeTerminal,
                 WatchAskCase::type, WatchAskCase::bookmarks, WatchAskCase::message, WatchAskCase::key,
                 WatchAskCase::image, WatchAskCase::decide>;

// The case name, with the shortcut of a press ("press.enter"), "scrollback.earlier" for an earlier
// page, the character count of typed text and messages ("type(5)") and the decision ("decide.reject");
// no identifier, reply, path or other content.
std::string label(const WatchAsk& ask);

}  // namespace qv::contracts
