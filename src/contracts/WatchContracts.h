// The watch companion's request keys and the compact form of a pending question sent to the watch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/Enum.h"
#include "core/Record.h"
#include "core/Variant.h"

namespace qv::contracts {

// The keys of WatchAsk's cases, in declaration order; each equals its case name.
QV_ENUM(WatchAskCodingKeys, terminals, tail, answer, choose, disconnect, overview, conversation, press,
        connect, builds, transcript, scrollback, processes, processLog, places, openTerminal, closeTerminal,
        type, bookmarks, message, key, image, decide)

// The watch companion's request, in the single-key form. The watch contracts give the cases that
// carry values their labelled members; here every case is known by its key.
namespace WatchAskCase {
QV_UNIT_CASE(terminals)
QV_UNIT_CASE(tail)
QV_UNIT_CASE(answer)
QV_UNIT_CASE(choose)
QV_UNIT_CASE(disconnect)
QV_UNIT_CASE(overview)
QV_UNIT_CASE(conversation)
QV_UNIT_CASE(press)
QV_UNIT_CASE(connect)
QV_UNIT_CASE(builds)
QV_UNIT_CASE(transcript)
QV_UNIT_CASE(scrollback)
QV_UNIT_CASE(processes)
QV_UNIT_CASE(processLog)
QV_UNIT_CASE(places)
QV_UNIT_CASE(openTerminal)
QV_UNIT_CASE(closeTerminal)
QV_UNIT_CASE(type)
QV_UNIT_CASE(bookmarks)
QV_UNIT_CASE(message)
QV_UNIT_CASE(key)
QV_UNIT_CASE(image)
QV_UNIT_CASE(decide)
}  // namespace WatchAskCase

using WatchAsk =
    std::variant<WatchAskCase::terminals, WatchAskCase::tail, WatchAskCase::answer, WatchAskCase::choose,
                 WatchAskCase::disconnect, WatchAskCase::overview, WatchAskCase::conversation,
                 WatchAskCase::press, WatchAskCase::connect, WatchAskCase::builds, WatchAskCase::transcript,
                 WatchAskCase::scrollback, WatchAskCase::processes, WatchAskCase::processLog,
                 WatchAskCase::places, WatchAskCase::openTerminal, WatchAskCase::closeTerminal,
                 WatchAskCase::type, WatchAskCase::bookmarks, WatchAskCase::message, WatchAskCase::key,
                 WatchAskCase::image, WatchAskCase::decide>;

QV_ENUM(WatchAnswerability, byTap, byCrown, freeformOnPhone, byConfirmation, uncertainOnPhone)

// A pending question in the watch's form.
struct WatchQuestion {
  // The most characters a subject keeps when a question is first built from a screen.
  static constexpr std::size_t subjectLimit = 2000;
  // The most options, and characters of a title or subject, in the copy sent to the watch.
  static constexpr std::size_t watchOptionLimit = 6;
  static constexpr std::size_t watchTextLimit = 120;

  struct Option {
    std::string reply;
    std::string title;
    friend bool operator==(const Option&, const Option&) = default;
  };

  struct Confirmation {
    static constexpr std::string_view caseName = "confirmation";
    std::string approve;
    std::string reject;
    friend bool operator==(const Confirmation&, const Confirmation&) = default;
  };
  struct Choice {
    static constexpr std::string_view caseName = "choice";
    std::vector<Option> options;
    friend bool operator==(const Choice&, const Choice&) = default;
  };
  struct Freeform {
    static constexpr std::string_view caseName = "freeform";
    friend bool operator==(const Freeform&, const Freeform&) = default;
  };
  using Form = std::variant<Confirmation, Choice, Freeform>;

  std::string question;
  Form form;
  WatchAnswerability answerability = WatchAnswerability::uncertainOnPhone;
  bool marksSeveral = false;
  std::int64_t optionCount = 0;
  std::optional<std::string> subject;
  std::vector<std::string> context;
  std::int64_t contextLineCount = 0;

  // A copy whose choice keeps its first `optionLimit` options with titles cut to 120 characters
  // (replies unchanged), whose subject over 120 characters becomes 119 and "…", and whose context lines
  // are emptied while contextLineCount stays; everything else is unchanged.
  WatchQuestion compacted(std::size_t optionLimit) const;
  // compacted() with at most six options: the copy that goes to the watch.
  WatchQuestion compactForWatch() const { return compacted(watchOptionLimit); }

  friend bool operator==(const WatchQuestion&, const WatchQuestion&) = default;
};
QV_RECORD(WatchQuestion::Option, reply, title)
QV_RECORD(WatchQuestion::Confirmation, approve, reject)
// The options travel under the key "_0".
QV_RECORD_FIELDS(WatchQuestion::Choice, qv::field("_0", &WatchQuestion::Choice::options))
QV_CHECK_RECORD(WatchQuestion::Choice, options)
QV_RECORD(WatchQuestion::Freeform)
QV_RECORD(WatchQuestion, question, form, answerability, marksSeveral, optionCount, subject, context,
          contextLineCount)

}  // namespace qv::contracts
