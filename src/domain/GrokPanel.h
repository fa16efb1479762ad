// The question and permission panels of the Grok tool, in their bordered and their plain prompt form,
// and the request such a panel makes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/RiskAssessor.h"
#include "domain/ScreenRequest.h"

namespace qv::domain {

struct GrokPanel {
  struct Item {
    // One digit or lower-case letter, typed to choose the option.
    std::string key;
    std::string title;
    std::optional<std::string> detail;
    bool isFilled = false;
    bool isCheckbox = false;
    bool isChecked = false;

    static std::optional<Item> parse(std::string_view line);
    static std::optional<Item> parseShortcut(std::string_view line);
    friend bool operator==(const Item&, const Item&) = default;
  };

  // The question; never empty.
  std::string heading;
  bool isPermission = false;
  // Bordered form: the lines led by "│" above the options.
  std::optional<std::string> command;
  // Prompt form: the line right below the question.
  std::optional<std::string> note;
  // At least two.
  std::vector<Item> items;

  static std::optional<GrokPanel> read(std::string_view screen);
  static bool isShown(std::string_view screen);
  static std::optional<GrokPanel> readPrompt(const std::vector<std::string>& lines);
  // What follows the heavy bar "┃" that leads a bordered line, after spaces only.
  static std::optional<std::string> body(std::string_view line);
  static bool isBuildBanner(std::string_view line);

  // An approval when a permission panel offers a yes and a no answer, otherwise a choice.
  DetectedRequest detectedRequest(const RiskAssessor& assessor) const;

  friend bool operator==(const GrokPanel&, const GrokPanel&) = default;
};

}  // namespace qv::domain
