// The background task book and its stateless readers.
#include "AIService/readers/BackgroundTaskBook.h"

#include <nlohmann/json.hpp>

#include <charconv>

#include "AIService/readers/ConversationRecord.h"
#include "AIService/readers/RecordText.h"
#include "AIService/detail/UnicodeScalars.h"
#include "core/Text.h"

#include <unicode/uchar.h>

namespace qv::ai {

namespace {

using Task = domain::ToolBackgroundTask;

domain::TranscriptEntry entryOf(const BackgroundTaskBook::Item& item) {
  return domain::TranscriptEntryCase::backgroundTask{item.id, item.task, item.at};
}

// The whole number `text` spells out entirely (a leading '+' allowed), if it is one.
std::optional<std::int64_t> exitCodeNumber(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

BackgroundTaskBook::Entry BackgroundTaskBook::open(const std::string& key, Task task, domain::EntryID id,
                                                   qv::Timestamp at) {
  auto [place, _] = items_.insert_or_assign(key, Item{id, at, std::move(task)});
  return entryOf(place->second);
}

BackgroundTaskBook::Entry BackgroundTaskBook::alias(const std::string& alias, const std::string& key) {
  if (!items_.contains(key)) return std::nullopt;
  aliases_[alias] = key;
  auto parked = waiting_.extract(alias);
  if (parked.empty() || parked.mapped().empty()) return std::nullopt;
  for (const auto& [call, step] : parked.mapped()) attach(step, call, key);
  return entry(key);
}

BackgroundTaskBook::Item* BackgroundTaskBook::resolved(const std::string& key) {
  if (auto found = items_.find(key); found != items_.end()) return &found->second;
  if (auto alias = aliases_.find(key); alias != aliases_.end())
    if (auto found = items_.find(alias->second); found != items_.end()) return &found->second;
  return nullptr;
}

const BackgroundTaskBook::Item* BackgroundTaskBook::find(const std::string& key) const {
  return const_cast<BackgroundTaskBook*>(this)->resolved(key);
}

BackgroundTaskBook::Entry BackgroundTaskBook::rename(const std::string& key, const std::optional<std::string>& title,
                                                     const std::optional<std::string>& worker) {
  auto* item = resolved(key);
  if (item == nullptr) return std::nullopt;
  const auto& old = item->task;
  auto newTitle = title && !title->empty() ? *title : old.title();
  auto newWorker = worker ? worker : old.worker();
  if (newTitle == old.title() && newWorker == old.worker()) return std::nullopt;
  item->task = Task(old.kind(), newTitle, newWorker, old.state(), old.steps(), old.result());
  return entryOf(*item);
}

BackgroundTaskBook::Entry BackgroundTaskBook::finish(const std::string& key, Task::State state,
                                                     const std::optional<std::string>& result) {
  auto* item = resolved(key);
  if (item == nullptr) return std::nullopt;
  std::optional<std::optional<std::string>> newResult;
  if (result) {
    auto trimmed = text::trimSpacesAndNewlines(*result);
    if (!trimmed.empty()) newResult = std::optional<std::string>(std::move(trimmed));
  }
  item->task = item->task.updated(state, std::nullopt, newResult);
  return entryOf(*item);
}

BackgroundTaskBook::Entry BackgroundTaskBook::addStep(const std::string& key, const std::string& call,
                                                      std::string text, qv::Timestamp at) {
  if (stepCalls_.contains(call)) return std::nullopt;
  if (auto parked = waiting_.find(key); parked != waiting_.end())
    for (const auto& [parkedCall, _] : parked->second)
      if (parkedCall == call) return std::nullopt;
  Task::Step step{std::move(text), std::nullopt, at};
  std::string task;
  if (auto alias = aliases_.find(key); alias != aliases_.end()) {
    task = alias->second;
  } else if (items_.contains(key)) {
    task = key;
  } else {
    waiting_[key].emplace_back(call, std::move(step));
    return std::nullopt;
  }
  if (!items_.contains(task)) return std::nullopt;
  attach(step, call, task);
  return entry(task);
}

void BackgroundTaskBook::attach(const Task::Step& step, const std::string& call, const std::string& key) {
  auto found = items_.find(key);
  if (found == items_.end()) return;
  auto steps = found->second.task.steps();
  steps.push_back(step);
  if (steps.size() > Task::stepLimit) {
    const auto dropped = static_cast<std::ptrdiff_t>(steps.size() - Task::stepLimit);
    steps.erase(steps.begin(), steps.begin() + dropped);
    for (auto at = stepCalls_.begin(); at != stepCalls_.end();) {
      if (at->second.task == key) {
        at->second.index -= dropped;
        if (at->second.index < 0) {
          at = stepCalls_.erase(at);
          continue;
        }
      }
      ++at;
    }
  }
  const auto index = static_cast<std::ptrdiff_t>(steps.size()) - 1;
  found->second.task = found->second.task.updated(std::nullopt, std::move(steps));
  stepCalls_[call] = StepCall{key, index};
}

BackgroundTaskBook::Entry BackgroundTaskBook::finishStep(const std::string& call, Task::Step::Outcome outcome) {
  if (auto known = stepCalls_.find(call); known != stepCalls_.end()) {
    auto item = items_.find(known->second.task);
    if (item != items_.end()) {
      auto steps = item->second.task.steps();
      const auto index = known->second.index;
      if (index < 0 || index >= static_cast<std::ptrdiff_t>(steps.size())) return std::nullopt;
      steps[static_cast<std::size_t>(index)].outcome = outcome;
      item->second.task = item->second.task.updated(std::nullopt, std::move(steps));
      return entryOf(item->second);
    }
  }
  for (auto& [_, parked] : waiting_)
    for (auto& [parkedCall, step] : parked)
      if (parkedCall == call) {
        step.outcome = outcome;
        return std::nullopt;
      }
  return std::nullopt;
}

BackgroundTaskBook::Entry BackgroundTaskBook::finish(std::string_view notification) {
  auto toolUse = tagValue("tool-use-id", notification);
  auto taskID = tagValue("task-id", notification);
  auto key = toolUse ? toolUse : taskID;
  if (!key) return std::nullopt;
  auto state = Task::State::finished;
  auto status = tagValue("status", notification);
  const auto lowered = status ? text::lower(*status) : std::string();
  if (lowered == "failed" || lowered == "error") {
    state = Task::State::failed;
  } else if (lowered == "killed" || lowered == "stopped" || lowered == "cancelled" || lowered == "canceled") {
    state = Task::State::stopped;
  } else if (auto code = tagValue("exit-code", notification); code && exitCodeNumber(*code).value_or(0) != 0) {
    state = Task::State::failed;
  }
  auto result = tagValue("result", notification);
  if (!result) result = tagValue("output-tail", notification);
  if (!result) result = tagValue("summary", notification);
  auto finished = finish(*key, state, result);
  if (!finished && taskID) finished = finish(*taskID, state, result);
  return finished;
}

BackgroundTaskBook::Entry BackgroundTaskBook::entry(const std::string& key) const {
  auto found = items_.find(key);
  if (found == items_.end()) return std::nullopt;
  return entryOf(found->second);
}

std::optional<std::string> BackgroundTaskBook::tagValue(std::string_view name, std::string_view text) {
  const auto opening = "<" + std::string(name);
  const auto start = text.find(opening);
  if (start == std::string_view::npos) return std::nullopt;
  const auto close = text.find('>', start);
  if (close == std::string_view::npos) return std::nullopt;
  bool clean = true;
  detail::forEachScalar(text.substr(start + opening.size(), close - start - opening.size()),
                        [&](char32_t c, std::string_view) {
                          clean = c == U' ' || c == U'=' || c == U'"' || c == U'-' || u_isalpha(static_cast<UChar32>(c));
                          return clean;
                        });
  if (!clean) return std::nullopt;
  const auto closing = "</" + std::string(name) + ">";
  const auto end = text.find(closing, close + 1);
  if (end == std::string_view::npos) return std::nullopt;
  return text::trimSpacesAndNewlines(text.substr(close + 1, end - close - 1));
}

BackgroundTaskBook::Task::Step::Outcome BackgroundTaskBook::stepOutcome(std::string_view result,
                                                                        Task::Step::Outcome otherwise) {
  const auto lowered = text::lower(result);
  for (std::string_view phrase : {"doesn't want to proceed", "user rejected", "was rejected", "permission denied by user"})
    if (lowered.find(phrase) != std::string::npos) return Task::Step::Outcome::rejected;
  return otherwise;
}

std::optional<BackgroundTaskBook::OwnerMarker> BackgroundTaskBook::recordOwner(const nlohmann::json& object) {
  if (RecordJSON::text(object, "type") != recordOwnerMarkerType) return std::nullopt;
  return OwnerMarker{RecordJSON::text(object, "owner")};
}

}  // namespace qv::ai
