// The background tasks and subagents of one conversation record: opened by the call that starts them,
// reached later under the ids the tool gives them, stepped by their own calls and finished by their
// results or a task notification. Each change re-issues the task's one entry, same id and date.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "domain/ToolBackgroundTask.h"
#include "domain/TranscriptEntry.h"

namespace qv::ai {

class BackgroundTaskBook {
 public:
  using Task = domain::ToolBackgroundTask;
  using Entry = std::optional<domain::TranscriptEntry>;

  struct Item {
    domain::EntryID id;
    qv::Timestamp at;
    Task task;
  };

  // A marker line: none = not a marker; a marker with or without its owner.
  struct OwnerMarker {
    std::optional<std::string> owner;
  };

  Entry open(const std::string& key, Task task, domain::EntryID id, qv::Timestamp at);
  Entry alias(const std::string& alias, const std::string& key);
  Entry rename(const std::string& key, const std::optional<std::string>& title,
               const std::optional<std::string>& worker);
  Entry finish(const std::string& key, Task::State state, const std::optional<std::string>& result);
  Entry addStep(const std::string& key, const std::string& call, std::string text, qv::Timestamp at);
  Entry finishStep(const std::string& call, Task::Step::Outcome outcome);
  Entry finish(std::string_view notification);
  Entry entry(const std::string& key) const;

  bool isOpen(const std::string& key) const { return items_.contains(key); }
  // The key an alias stands for; none for a key that is no alias.
  std::optional<std::string> aliasTarget(const std::string& alias) const {
    auto found = aliases_.find(alias);
    return found == aliases_.end() ? std::nullopt : std::optional<std::string>(found->second);
  }
  // The item under the key, else under the key's alias target.
  const Item* find(const std::string& key) const;

  static std::optional<std::string> tagValue(std::string_view name, std::string_view text);
  static Task::Step::Outcome stepOutcome(std::string_view result, Task::Step::Outcome otherwise);
  static std::optional<OwnerMarker> recordOwner(const nlohmann::json& object);

 private:
  struct StepCall {
    std::string task;
    std::ptrdiff_t index = 0;
  };

  void attach(const Task::Step& step, const std::string& call, const std::string& key);
  Item* resolved(const std::string& key);

  std::unordered_map<std::string, Item> items_;
  std::unordered_map<std::string, std::string> aliases_;
  std::unordered_map<std::string, std::vector<std::pair<std::string, Task::Step>>> waiting_;
  std::unordered_map<std::string, StepCall> stepCalls_;
};

}  // namespace qv::ai
