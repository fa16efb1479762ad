// The watch's form of a question a terminal program or an AI tool waits on: bounded by construction, with
// the full counts of its options and context lines and how the watch may answer it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/CoderFwd.h"
#include "core/Enum.h"
#include "core/Record.h"

namespace qv::domain {
struct TerminalPrompt;
}

namespace qv::contracts {

struct AISessionStateDTO;

// How the watch may answer; the raw text of byConfirmation is "riskyOnPhone".
QV_ENUM_RAW(WatchAnswerability, (byTap, "byTap"), (byCrown, "byCrown"), (freeformOnPhone, "freeformOnPhone"),
            (byConfirmation, "riskyOnPhone"), (uncertainOnPhone, "uncertainOnPhone"))

// Only a high-risk or uncertain question asks the owner to confirm on the phone.
constexpr bool needsConfirmation(WatchAnswerability answerability) {
  return answerability == WatchAnswerability::byConfirmation || answerability == WatchAnswerability::uncertainOnPhone;
}

// Text lengths count user-perceived characters. The builders cut; decoding keeps what it reads.
struct WatchQuestion {
  // The question text and each option title, cut without a mark.
  static constexpr std::int64_t textLimit = 120;
  // Options a built choice keeps.
  static constexpr std::int64_t optionLimit = 30;
  // The subject of a built question, cut with a mark.
  static constexpr std::int64_t subjectLimit = 2000;
  // Context lines considered, each line's length (cut with a mark), and all kept lines together.
  static constexpr std::int64_t contextLineLimit = 120;
  static constexpr std::int64_t contextLineLength = 200;
  static constexpr std::int64_t contextBudget = 8000;
  // The compact form that notification payloads and the adopted-question reader carry.
  static constexpr std::int64_t compactOptionLimit = 6;
  static constexpr std::int64_t compactSubjectLimit = 120;

  struct Option {
    // Never cut.
    std::string reply;
    std::string title;
    const std::string& id() const { return reply; }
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
  // The options the question really offers, before any cut; 0 unless the form is a choice.
  std::int64_t optionCount = 0;
  std::optional<std::string> subject;
  std::vector<std::string> context;
  // The context lines before any cut.
  std::int64_t contextLineCount = 0;

  // A question cut to the limits: the text and titles to 120, at most 30 options (optionCount counts
  // them all), the subject to 2000 with a mark, the context by cutContext (contextLineCount counts
  // every given line).
  static WatchQuestion make(std::string_view question, const Form& form, WatchAnswerability answerability,
                            bool marksSeveral, const std::optional<std::string>& subject,
                            const std::vector<std::string>& context);
  // The question a terminal prompt asks: a choice offers the prompt's options without its trailing
  // write-in entries (all of them when nothing else remains), answerable as answerabilityOf says.
  static WatchQuestion fromPrompt(const domain::TerminalPrompt& prompt);
  static WatchAnswerability answerabilityOf(const domain::TerminalPrompt& prompt);
  // The prompt's form in watch terms, nothing cut or filtered.
  static Form formOf(const domain::TerminalPrompt& prompt);
  // A choice's first `limit` options with titles cut to 120; the other forms unchanged. A negative
  // limit counts as 0.
  static Form limited(const Form& form, std::int64_t limit);
  // The first 120 lines, each cut to 200 characters with a mark, kept while they fit 8000 characters in
  // all; the first line that does not fit ends the walk.
  static std::vector<std::string> cutContext(const std::vector<std::string>& lines);
  static std::int64_t shownOptionCount(const Form& form);

  // The copy notifications carry: the form limited to `optionLimit`, the subject cut to 120 with a mark,
  // no context lines (their count stays), the rest unchanged.
  WatchQuestion compacted(std::int64_t optionLimit) const;
  WatchQuestion compactForWatch() const { return compacted(compactOptionLimit); }

  bool isFreeform() const { return std::holds_alternative<Freeform>(form); }
  bool showsAllOptions() const { return shownOptionCount(form) >= optionCount; }
  bool hasWholeContext() const { return static_cast<std::int64_t>(context.size()) >= contextLineCount; }

  // None for a free-text question while its session waits for a new task rather than an answer.
  static std::optional<WatchQuestion> relevant(const WatchQuestion& question, const AISessionStateDTO& state);
  static std::optional<WatchQuestion> relevant(const std::optional<WatchQuestion>& question,
                                               const std::optional<AISessionStateDTO>& state);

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

// An empty context and a zero line count are left out; missing, marksSeveral reads false, optionCount
// the options of a decoded choice and contextLineCount the decoded lines.
qv::EncodeResult encodeValue(const WatchQuestion& question, const qv::CodingContext& context);
qv::DecodeResult decodeValue(const qv::Json& json, WatchQuestion& question, const qv::CodingContext& context,
                             qv::CodingPath& path);

}  // namespace qv::contracts
