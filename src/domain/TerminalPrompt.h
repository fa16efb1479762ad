// A question a terminal waits at, and the reader that finds one on a screen with its context, subject
// and the keys by which it is answered.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/Bytes.h"
#include "core/Enum.h"
#include "core/Variant.h"
#include "domain/RequestDetector.h"
#include "domain/ScreenRequest.h"

namespace qv::domain {

struct TerminalPrompt {
  // One menu entry, identified by its reply.
  struct Option {
    // What to type to choose it: its key, else its number.
    std::string reply;
    // The label without any checkbox mark.
    std::string title;
    std::optional<std::string> detail;
    std::optional<std::string> preview;

    const std::string& id() const { return reply; }
    // The option lets the user type an answer of their own.
    bool isWriteIn() const;
    friend bool operator==(const Option&, const Option&) = default;
  };

  struct Confirmation {
    std::string approve;
    std::string reject;
    friend bool operator==(const Confirmation&, const Confirmation&) = default;
  };
  struct Choice {
    std::vector<Option> options;
    friend bool operator==(const Choice&, const Choice&) = default;
  };
  QV_UNIT_CASE(Freeform)
  using Form = std::variant<Confirmation, Choice, Freeform>;

  QV_NESTED_ENUM(Advance, nextQuestion)
  // How options are marked and the marking finished; the first case is also what prompts without
  // several-option marking carry.
  QV_NESTED_ENUM(Marking, spaceThenTab, spaceThenEnter, numbersThenDone, numbersThenReview, numbersThenEnter)

  std::string question;
  Form form;
  DetectionConfidence confidence = DetectionConfidence::heuristic;
  // Present for approvals only.
  std::optional<ApprovalRisk> risk;
  // Lines of the screen that explain the question, top to bottom.
  std::vector<std::string> context;
  std::optional<Advance> advance;
  bool answerNeedsReturn = false;
  bool marksSeveral = false;
  Marking marking = Marking::spaceThenTab;
  // What an approval is about: the command or the file path.
  std::optional<std::string> subject;

  // The Tab key as terminal input.
  static constexpr std::uint8_t tabKeyBytes = 9;

  std::int64_t optionCount() const;
  // The options without the write-in options at the end of the list.
  std::vector<Option> fixedOptions() const;
  // From the last option back, the first write-in option that is not an offer to chat about the question.
  std::optional<Option> writeInOption() const;
  // The reply of the write-in option; a numeric reply only when the option is titled "write-in…".
  std::optional<std::string> writeInReply() const;
  bool writeInIsOwnAnswer() const;
  // The reply's keys (apart by NUL) joined, with a carriage return when the answer needs one.
  qv::Bytes answerBytes(std::string_view reply) const;

  friend bool operator==(const TerminalPrompt&, const TerminalPrompt&) = default;
};

struct TerminalPromptReader {
  RequestDetector detector;

  // The question the screen waits at, or none; shell command lines that happen to end in "?" or ":"
  // are not questions.
  std::optional<TerminalPrompt> prompt(std::string_view screen) const;
  // The prompt for what a detector already found on this screen.
  static std::optional<TerminalPrompt> prompt(std::string_view screen, const DetectedRequest& request);
};

namespace TerminalPromptText {
// Whether the text is a shell command line (a prompt marker before its "?" or last ":"), not a question.
bool isCommandLine(std::string_view text);
// Whether an input request's text reads as a question that waits for typed input.
bool isInputQuestion(std::string_view text);
}  // namespace TerminalPromptText

}  // namespace qv::domain
