// The record files of a conversation's subagents, which the tools keep beside the conversation's own:
// each read on from where the last look stopped and handed on between owner markers.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "AIService/records/RecordFile.h"

namespace qv::ai {

// The names in a folder in ascending order; none when it cannot be listed.
std::vector<std::string> sortedEntryNames(const std::filesystem::path& folder);

class SubagentRecordFiles {
 public:
  bool contains(const std::string& id) const { return files_.contains(id); }
  // Appends the lines written to the subagent's record since the last call (all of it at the first, when
  // `file` is opened), framed by owner markers; nothing when there are none.
  void appendNewLines(std::vector<std::string>& lines, const std::string& id, const std::filesystem::path& file);
  // Forgets every file, so that each is read from its start again.
  void clear() { files_.clear(); }

 private:
  std::map<std::string, RecordFile> files_;
};

}  // namespace qv::ai
