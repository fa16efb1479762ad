// Background tasks keep their latest steps; question forms tell themselves in one line.
#include "domain/ToolBackgroundTask.h"

namespace qv::domain {

namespace {
std::vector<ToolBackgroundTask::Step> latest(std::vector<ToolBackgroundTask::Step> steps) {
  if (steps.size() > ToolBackgroundTask::stepLimit)
    steps.erase(steps.begin(), steps.end() - static_cast<std::ptrdiff_t>(ToolBackgroundTask::stepLimit));
  return steps;
}
}  // namespace

ToolBackgroundTask::ToolBackgroundTask(Kind kind, std::string title, std::optional<std::string> worker,
                                       State state, std::vector<Step> steps,
                                       std::optional<std::string> result)
    : kind_(kind),
      title_(std::move(title)),
      worker_(std::move(worker)),
      state_(state),
      steps_(latest(std::move(steps))),
      result_(std::move(result)) {}

ToolBackgroundTask ToolBackgroundTask::updated(std::optional<State> state,
                                               std::optional<std::vector<Step>> steps,
                                               std::optional<std::optional<std::string>> result) const {
  return ToolBackgroundTask(kind_, title_, worker_, state.value_or(state_),
                            steps ? std::move(*steps) : steps_, result ? std::move(*result) : result_);
}

std::string ToolQuestionForm::summary() const {
  return questions.empty() ? std::string() : questions.front().text;
}

}  // namespace qv::domain
