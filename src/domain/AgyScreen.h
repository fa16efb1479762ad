// The screen of the Agy tool: its numbered-choice panel, whether it works, the last paragraph of its
// answer and a subagent's approval box, and the request that screen waits for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/RiskAssessor.h"
#include "domain/ScreenRequest.h"

namespace qv::domain {

struct AgyScreen {
  struct Item {
    std::int64_t number = 0;
    std::string title;
    bool isCheckbox = false;
    bool isChecked = false;
    friend bool operator==(const Item&, const Item&) = default;
  };
  struct Panel {
    // The title line, such as "Question" or "Permission".
    std::string kind;
    // The question; never empty.
    std::string heading;
    // The command after "Requesting permission for:".
    std::optional<std::string> command;
    // The other description lines, their common indentation removed.
    std::optional<std::vector<std::string>> body;
    // At least two.
    std::vector<Item> items;

    bool isQuestion() const { return kind == "Question"; }
    friend bool operator==(const Panel&, const Panel&) = default;
  };
  struct SubagentApproval {
    std::string asker;
    std::string tool;
    // The arguments of the tool call line; empty when none is shown.
    std::string call;
    std::optional<std::string> agent;
    friend bool operator==(const SubagentApproval&, const SubagentApproval&) = default;
  };
  struct ItemLine {
    std::int64_t number = 0;
    std::string title;
    std::optional<std::string> mark;
    friend bool operator==(const ItemLine&, const ItemLine&) = default;
  };

  std::optional<Panel> panel;
  bool isWorking = false;
  std::optional<std::string> lastParagraph;
  std::optional<SubagentApproval> subagentApproval;

  // Ctrl-K approves a subagent's call; escape, "j", then "2" in a second step rejects it.
  static const ApprovalReplies& replies();

  // The screen read, or none when it lacks the tool's layout.
  static std::optional<AgyScreen> read(std::string_view screen);
  static bool showsPanel(std::string_view screen);
  static std::optional<SubagentApproval> subagentApprovalIn(const std::vector<std::string>& above,
                                                            const std::vector<std::string>& below);
  static std::optional<std::string> lastParagraphIn(const std::vector<std::string>& lines);
  static bool isParagraphLine(std::string_view line);
  static bool isNavigationHint(std::string_view line);
  static bool isPanelTitle(std::string_view line);
  static std::optional<Panel> panelOf(std::string_view title, const std::vector<std::string>& lines);
  static std::optional<ItemLine> item(std::string_view line);
  static std::vector<std::string> dedent(const std::vector<std::string>& lines);
  static std::vector<std::string> letterWords(std::string_view text);

  // What the screen waits for, its commands graded by the assessor.
  std::optional<DetectedRequest> detectedRequest(const RiskAssessor& assessor) const;

  friend bool operator==(const AgyScreen&, const AgyScreen&) = default;
};

}  // namespace qv::domain
