// What an AI tool does besides talking: a task it runs in the background with its latest steps, and a
// form of questions it puts to the user.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/Enum.h"
#include "core/Time.h"

namespace qv::domain {

class ToolBackgroundTask {
 public:
  QV_NESTED_ENUM(Kind, agent, command)
  QV_NESTED_ENUM(State, running, finished, failed, stopped)

  struct Step {
    QV_NESTED_ENUM(Outcome, done, failed, rejected)
    std::string text;
    // None while the step has no outcome yet.
    std::optional<Outcome> outcome;
    qv::Timestamp at;
    friend bool operator==(const Step&, const Step&) = default;
  };

  // Only the latest steps are kept.
  static constexpr std::size_t stepLimit = 12;

  ToolBackgroundTask(Kind kind, std::string title, std::optional<std::string> worker, State state,
                     std::vector<Step> steps, std::optional<std::string> result);

  Kind kind() const { return kind_; }
  // The description the tool gave the task, or the command it runs.
  const std::string& title() const { return title_; }
  // The agent type that runs the task, when the tool names one.
  const std::optional<std::string>& worker() const { return worker_; }
  State state() const { return state_; }
  const std::vector<Step>& steps() const { return steps_; }
  const std::optional<std::string>& result() const { return result_; }

  // A copy with a new state, steps or result; an absent state or steps keeps the current one. The result
  // is kept when not given, cleared when given as none.
  ToolBackgroundTask updated(std::optional<State> state, std::optional<std::vector<Step>> steps,
                             std::optional<std::optional<std::string>> result = std::nullopt) const;

  friend bool operator==(const ToolBackgroundTask&, const ToolBackgroundTask&) = default;

 private:
  Kind kind_;
  std::string title_;
  std::optional<std::string> worker_;
  State state_;
  std::vector<Step> steps_;
  std::optional<std::string> result_;
};

struct ToolQuestionForm {
  struct Option {
    // Also the option's identity.
    std::string title;
    std::string detail;
    std::optional<std::string> preview;
    friend bool operator==(const Option&, const Option&) = default;
  };
  struct Question {
    // Also the question's identity.
    std::string text;
    std::string header;
    std::vector<Option> options;
    bool allowsMultiple = false;
    friend bool operator==(const Question&, const Question&) = default;
  };

  std::vector<Question> questions;

  // The first question's text, or the empty text.
  std::string summary() const;
  friend bool operator==(const ToolQuestionForm&, const ToolQuestionForm&) = default;
};

}  // namespace qv::domain
