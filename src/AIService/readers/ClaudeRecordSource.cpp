// Finding a Claude conversation's file and reading it with its subagents' files.
#include <algorithm>
#include <system_error>

#include "AIService/readers/ClaudeRecordReader.h"
#include "AIService/readers/RecordText.h"
#include "AIService/records/RecordFile.h"

namespace qv::ai {

namespace fs = std::filesystem;

namespace {

// The conversation file's new lines, then those of each "agent-*.jsonl" in its subagent folder by name.
class ClaudeRecordSource final : public ConversationRecordSource {
 public:
  explicit ClaudeRecordSource(const fs::path& url) : main_(url), folder_(fs::path(url).replace_extension() / "subagents") {}

  RecordLines readNewLines() override {
    auto result = main_.readNewLines();
    if (result.restarted) subagents_.clear();
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator entry(folder_, error), end; !error && entry != end; entry.increment(error)) {
      auto name = entry->path().filename().string();
      if (name.starts_with("agent-") && name.ends_with(".jsonl")) names.push_back(std::move(name));
    }
    std::ranges::sort(names);
    for (const auto& name : names) {
      auto [reader, _] = subagents_.try_emplace(name, folder_ / name);
      auto lines = reader->second.readNewLines();
      std::ranges::move(lines.lines, std::back_inserter(result.lines));
    }
    return result;
  }

 private:
  RecordFile main_;
  std::map<std::string, RecordFile> subagents_;
  fs::path folder_;
};

}  // namespace

std::optional<fs::path> ClaudeRecord::recordURL(const std::string& key, const ConversationProcess& process) const {
  if (!isPlainName(key)) return std::nullopt;
  const auto projects = process.folder("CLAUDE_CONFIG_DIR", ".claude") / "projects";
  std::error_code error;
  for (fs::directory_iterator entry(projects, error), end; !error && entry != end; entry.increment(error)) {
    auto candidate = entry->path() / (key + ".jsonl");
    std::error_code statError;
    if (fs::is_regular_file(candidate, statError)) return candidate;
  }
  return std::nullopt;
}

std::unique_ptr<ConversationRecordSource> ClaudeRecord::makeSource(const fs::path& url, const std::string&) const {
  return std::make_unique<ClaudeRecordSource>(url);
}

}  // namespace qv::ai
