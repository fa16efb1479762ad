// Finding a Codex rollout record, and reading it with the rollout records of the agents it spawned.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <system_error>

#include "AIService/readers/CodexRecordReader.h"
#include "AIService/readers/RecordText.h"
#include "AIService/records/RecordFile.h"
#include "core/Text.h"

namespace qv::ai {

namespace fs = std::filesystem;

namespace {

// The first name in the folder, in listing order, that begins "rollout-" and ends with the suffix.
std::optional<fs::path> rolloutFile(const fs::path& folder, const std::string& suffix) {
  std::error_code error;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    const auto name = entry->path().filename().string();
    if (name.starts_with("rollout-") && name.ends_with(suffix)) return entry->path();
  }
  return std::nullopt;
}

// The agent ids a main line names, in plain or escaped JSON.
std::vector<std::string> agentIDs(const std::string& line) {
  static const RecordPattern pattern(R"(agent_id\\?"\s*:\s*\\?"([0-9A-Fa-f-]{36}))");
  std::vector<std::string> ids;
  for (auto& groups : pattern.matches(text::sanitizeUtf8(line)))
    if (groups.size() > 1 && groups[1]) ids.push_back(std::move(*groups[1]));
  return ids;
}

class CodexRecordSource final : public ConversationRecordSource {
 public:
  explicit CodexRecordSource(const fs::path& url) : main_(url), folder_(url.parent_path()) {}

  RecordLines readNewLines() override {
    auto result = main_.readNewLines();
    if (result.restarted) {
      subagents_.clear();
      missing_.clear();
    }
    for (const auto& line : result.lines) {
      if (line.find("agent_id") == std::string::npos) continue;
      for (auto& id : agentIDs(line))
        if (!subagents_.contains(id) && std::ranges::find(missing_, id) == missing_.end()) missing_.push_back(std::move(id));
    }
    std::erase_if(missing_, [&](const std::string& id) {
      auto found = subagentRecord(id);
      if (!found) return false;
      subagents_.try_emplace(id, *found);
      return true;
    });
    for (auto& [id, file] : subagents_) {
      appendOwnedSection(result.lines, id, file.readNewLines().lines);
    }
    return result;
  }

 private:
  // Beside the main record, else in a sibling folder of its folder.
  std::optional<fs::path> subagentRecord(const std::string& id) const {
    const auto suffix = "-" + id + ".jsonl";
    if (auto found = rolloutFile(folder_, suffix)) return found;
    std::error_code error;
    for (fs::directory_iterator entry(folder_.parent_path(), error), end; !error && entry != end; entry.increment(error)) {
      if (entry->path() == folder_) continue;
      if (auto found = rolloutFile(entry->path(), suffix)) return found;
    }
    return std::nullopt;
  }

  RecordFile main_;
  fs::path folder_;
  std::map<std::string, RecordFile> subagents_;
  std::vector<std::string> missing_;
};

}  // namespace

std::optional<fs::path> CodexRecord::recordURL(const std::string& key, const ConversationProcess& process) const {
  if (!isPlainName(key)) return std::nullopt;
  const auto suffix = "-" + key + ".jsonl";
  std::error_code error;
  fs::recursive_directory_iterator walk(process.folder("CODEX_HOME", ".codex") / "sessions",
                                        fs::directory_options::skip_permission_denied, error);
  for (fs::recursive_directory_iterator end; !error && walk != end; walk.increment(error)) {
    const auto name = walk->path().filename().string();
    if (name.starts_with(".")) {
      walk.disable_recursion_pending();
      continue;
    }
    std::error_code statError;
    if (name.starts_with("rollout-") && name.ends_with(suffix) && walk->is_regular_file(statError)) return walk->path();
  }
  return std::nullopt;
}

std::unique_ptr<ConversationRecordSource> CodexRecord::makeSource(const fs::path& url, const std::string&) const {
  return std::make_unique<CodexRecordSource>(url);
}

}  // namespace qv::ai
