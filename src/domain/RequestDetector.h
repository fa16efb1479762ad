// Finds on an AI tool's screen what the tool waits for: typed input, a choice among options, or an
// approval of a proposed action with the replies that answer it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/RiskAssessor.h"
#include "domain/ScreenRequest.h"

namespace qv::domain {

struct RequestDetector {
  // One non-blank line of the cleaned screen.
  struct Line {
    // As the cleaned screen shows it, frame glyphs and indentation included.
    std::string raw;
    // Frame trimmed and a trailing clock time cut off; never empty.
    std::string clean;
    // The widest line of the whole screen, the same in every line of one screen.
    std::int64_t screenWidth = 0;
    // The line directly above was blank.
    bool blankAbove = false;
    friend bool operator==(const Line&, const Line&) = default;
  };
  using Lines = std::vector<Line>;

  struct NumberedOption {
    std::int64_t number = 0;
    std::string text;
    friend bool operator==(const NumberedOption&, const NumberedOption&) = default;
  };

  // What the key hints below a numbered list say about answering it: the arrow keys move a highlight and
  // Return picks the highlighted option, so a typed number chooses nothing.
  struct SelectionKeys {
    // Esc is named as the key that cancels the question.
    bool escapeCancels = false;
    friend bool operator==(const SelectionKeys&, const SelectionKeys&) = default;
  };

  // How many bottom lines of the screen body the option reader looks at.
  std::int64_t scanDepth = 24;
  // How many bottom lines the yes/no reader looks at.
  std::int64_t questionWindow = 1;
  // The input-prompt reader looks at the bottom hintWindow + 1 lines.
  std::int64_t hintWindow = 3;
  // The most loose lines allowed between two numbered options.
  std::int64_t descriptionWindow = 3;
  RiskAssessor assessor = RiskAssessor::standard();

  // The request the screen (rows joined with line feeds) waits for, or none. An approval asked by a
  // named subagent carries that name as its origin.
  std::optional<DetectedRequest> detect(std::string_view screen) const;

  // The screen cleaned and cut into its non-blank lines.
  static Lines screenLines(std::string_view screen);

  // Line tests.
  static std::int64_t width(std::string_view text);
  static std::int64_t indent(std::string_view text);
  static std::int64_t leadingBlanks(std::string_view text);
  static bool isContentLine(std::string_view raw);
  static bool isDecorLine(std::string_view raw);
  static bool isDotStatusLine(std::string_view clean);
  static bool isPlainLabel(std::string_view raw, std::string_view clean);
  static bool isLabelAndWord(std::string_view text);
  static std::string dropBullet(std::string_view text);
  static std::string dropWarningMarks(std::string_view text);
  static bool approves(std::string_view choice);
  static bool rejects(std::string_view choice);

  // Option lines.
  static std::optional<NumberedOption> numberedOption(std::string_view text);
  static std::optional<std::string> checkboxMark(std::string_view text);
  static std::string cutSideColumn(std::string_view text);
  static std::optional<std::pair<std::string, std::string>> columns(std::string_view text);
  static Lines detailLines(std::size_t option, const Lines& lines);
  static bool isOptionDetail(std::size_t index, const Lines& lines);
  static bool keyHintAbove(std::size_t index, const Lines& lines);
  static std::optional<std::vector<std::string>> inlineChoices(std::string_view text);
  static std::optional<std::int64_t> selectedOptionNumber(std::string_view text);
  // From the lines below the bottom-most numbered option of the whole screen.
  static std::optional<SelectionKeys> selectionKeys(const Lines& lines);

  // Trimming and question text.
  static Lines dropFooter(const Lines& lines);
  static Lines dropHintLines(const Lines& lines);
  static std::int64_t screenWidthOf(const Lines& lines);
  static std::optional<std::string> joinLines(const Lines& lines, std::int64_t width);
  static std::string paragraph(std::size_t endingAt, const Lines& lines);
  static std::optional<std::string> subject(std::size_t above, const Lines& lines);
  static std::optional<std::size_t> formQuestionIndex(std::size_t above, const Lines& lines);
  static std::optional<std::string> textBelowTabs(std::size_t above, const Lines& lines);
  static std::optional<std::string> boxedText(const std::vector<std::string>& texts);

  // The action an approval proposes.
  static ProposedAction proposedAction(const std::vector<std::string>& lines, std::string_view description);
  static std::optional<std::string> bashCommandBlock(const std::vector<std::string>& lines);
  static std::optional<std::string> command(std::string_view line);
  ApprovalRisk risk(const ProposedAction& action) const { return assessor.assess(action); }

  // The readers, in the order the detector tries them after the tool-specific ones.
  std::optional<DetectedRequest> readNumberedOptions(const Lines& window, const Lines& above, bool navigable,
                                                     const std::optional<SelectionKeys>& keys = std::nullopt) const;
  std::optional<DetectedRequest> readInlineButtons(const Lines& window) const;
  std::optional<DetectedRequest> readBarApproval(const Lines& window) const;
  std::optional<DetectedRequest> readPointerChoice(const Lines& lines) const;
  std::optional<DetectedRequest> readYesNo(const Lines& window) const;
  std::optional<DetectedRequest> readLastLine(const Lines& window) const;
  std::optional<DetectedRequest> readInputPrompt(const Lines& window) const;
  static std::size_t barBlockTop(std::size_t endingAt, const Lines& lines);

 private:
  std::optional<DetectedRequest> findRequest(std::string_view screen) const;
  DetectedRequest approval(std::string description, const std::vector<std::string>& actionLines,
                           ApprovalReplies replies, std::vector<DetectedOption> options = {}) const;
};

}  // namespace qv::domain
