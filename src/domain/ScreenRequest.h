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
#include "domain/ApprovalRisk.h"
#include "domain/PlainText.h"

namespace qv::domain {

QV_ENUM(DetectionConfidence, exact, heuristic)

namespace SessionWordingCase {
// Text taken from the tool's own screen.
struct tool {
  std::string text;
  friend bool operator==(const tool&, const tool&) = default;
};
// A wording the product supplies instead.
struct product {
  std::string notice;
  friend bool operator==(const product&, const product&) = default;
};
}  // namespace SessionWordingCase

using SessionWording = std::variant<SessionWordingCase::tool, SessionWordingCase::product>;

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
  // Separates the keys of a reply made of several key presses.
  static constexpr char keySeparator = '\0';
  std::string approve;
  std::string reject;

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
