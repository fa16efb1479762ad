// Following the record files of a conversation's subagents.
#include "AIService/readers/SubagentRecordFiles.h"

#include <algorithm>

#include "AIService/readers/RecordText.h"
#include "AIService/records/detail/StoreFiles.h"

namespace qv::ai {

std::vector<std::string> sortedEntryNames(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : detail::listFolder(folder)) names.push_back(entry.filename().string());
  std::ranges::sort(names);
  return names;
}

void SubagentRecordFiles::appendNewLines(std::vector<std::string>& lines, const std::string& id,
                                         const std::filesystem::path& file) {
  auto [known, _] = files_.try_emplace(id, file);
  appendOwnedSection(lines, id, known->second.readNewLines().lines);
}

}  // namespace qv::ai
