// What a terminal screen waits for, as the screen readers report it, and the generic readers of
// plain questions, yes/no approvals and numbered menus that need no knowledge of a particular tool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/Enum.h"
#include "domain/AITool.h"
#include "domain/ApprovalRequest.h"
#include "domain/ApprovalRisk.h"
#include "domain/PlainText.h"
#include "domain/SessionWording.h"

namespace qv::domain {

struct DetectedOption {
  std::int64_t number = 0;
  std::string text;
  std::optional<std::string> detail;
  std::optional<std::string> preview;
  // What to type to choose it, when that is not its number.
  std::optional<std::string> key;

  friend bool operator==(const DetectedOption&, const DetectedOption&) = default;
};

struct ApprovalReplies {
  // Splits a reply into steps sent one after another; the separator itself is never sent.
  static constexpr std::string_view stepSeparator{"\0", 1};
  std::string approve;
  std::string reject;

  // "y" and "n".
  static const ApprovalReplies& yesNo();
  const std::string& reply(ApprovalDecision decision) const;
  static bool hasSteps(std::string_view reply);
  // The reply cut at every separator, empty pieces dropped.
  static std::vector<std::string> steps(std::string_view reply);

  friend bool operator==(const ApprovalReplies&, const ApprovalReplies&) = default;
};

struct DetectedApproval {
  ProposedAction action;
  // The question as shown.
  std::string description;
  ApprovalRisk risk = ApprovalRisk::medium;
  DetectionConfidence confidence = DetectionConfidence::heuristic;
  ApprovalReplies replies;
  // Empty for a yes/no approval.
  std::vector<DetectedOption> options;
  std::optional<std::string> origin;

  // The request for the devices to decide; the replies and options stay with whoever answers the tool.
  ApprovalRequest request(ApprovalID id) const;
  DetectedApproval withOrigin(std::optional<std::string> replaced) const;
  // The action replaced; the risk is not graded again.
  DetectedApproval withAction(ProposedAction replaced) const;

  friend bool operator==(const DetectedApproval&, const DetectedApproval&) = default;
};

namespace DetectedRequestCase {
struct input {
  SessionWording prompt;
  friend bool operator==(const input&, const input&) = default;
};
struct choice {
  std::string question;
  std::vector<DetectedOption> options;
  friend bool operator==(const choice&, const choice&) = default;
};
struct approval {
  DetectedApproval request;
  friend bool operator==(const approval&, const approval&) = default;
};
}  // namespace DetectedRequestCase

using DetectedRequest =
    std::variant<DetectedRequestCase::input, DetectedRequestCase::choice, DetectedRequestCase::approval>;

// A screen line read as a numbered menu option: an optional cursor mark, a number, "." or ")" and the text.
std::optional<DetectedOption> readNumberedOption(std::string_view line);
// A screen line read as a row of buttons: cells apart by two spaces, at least two, each of at most three
// words and without sentence punctuation, "$", "#" or "/".
std::optional<std::vector<std::string>> readButtonRow(std::string_view line);

}  // namespace qv::domain
