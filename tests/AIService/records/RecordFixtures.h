// Files and processes for the conversation record tests: a process table the test writes, and files
// written whole into a private folder.
#pragma once

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "AIService/ConversationStore.h"
#include "support/TemporaryFolder.h"

namespace qv::ai::testing {

class ScriptedInspector final : public platform::ProcessInspecting, public platform::RunningProcessListing {
 public:
  std::map<std::int32_t, std::string> directories;
  std::map<std::int32_t, std::vector<std::string>> open;
  std::map<std::int32_t, std::vector<std::int32_t>> children;
  std::map<std::int32_t, std::map<std::string, std::string>> environments;
  std::vector<platform::RunningProcess> table;
  std::map<std::int32_t, std::vector<std::string>> commandLines;
  std::map<std::int32_t, std::string> executables;
  std::map<std::int32_t, std::int32_t> groups;

  std::optional<std::string> workingDirectory(std::int32_t pid) const override {
    auto found = directories.find(pid);
    if (found == directories.end()) return std::nullopt;
    return found->second;
  }
  std::vector<std::string> openFiles(std::int32_t pid) const override {
    auto found = open.find(pid);
    return found == open.end() ? std::vector<std::string>{} : found->second;
  }
  std::map<std::string, std::string> environment(std::int32_t pid, const std::set<std::string>& keys) const override {
    std::map<std::string, std::string> result;
    if (auto found = environments.find(pid); found != environments.end())
      for (const auto& [name, value] : found->second)
        if (keys.contains(name)) result[name] = value;
    return result;
  }
  std::vector<std::int32_t> descendants(std::int32_t pid) const override {
    auto found = children.find(pid);
    return found == children.end() ? std::vector<std::int32_t>{} : found->second;
  }
  std::vector<platform::RunningProcess> processes() const override { return table; }
  std::optional<platform::RunningProcess> process(std::int32_t pid) const override {
    for (const auto& entry : table)
      if (entry.pid == pid) return entry;
    return std::nullopt;
  }
  std::int32_t processGroup(std::int32_t pid) const override {
    auto found = groups.find(pid);
    return found == groups.end() ? 0 : found->second;
  }
  std::vector<std::string> commandLine(std::int32_t pid) const override {
    auto found = commandLines.find(pid);
    return found == commandLines.end() ? std::vector<std::string>{} : found->second;
  }
  std::optional<std::string> executablePath(std::int32_t pid) const override {
    auto found = executables.find(pid);
    if (found == executables.end()) return std::nullopt;
    return found->second;
  }
};

inline void writeFile(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream stream(file, std::ios::binary | std::ios::trunc);
  stream << text;
}

inline void appendFile(const std::filesystem::path& file, const std::string& text) {
  std::ofstream stream(file, std::ios::binary | std::ios::app);
  stream << text;
}

// A snapshot whose HOME is `home`, working in `directory`.
inline ConversationProcess processIn(const std::filesystem::path& home, std::string directory,
                                     std::vector<std::int32_t> tree = {100},
                                     std::map<std::string, std::string> environment = {}) {
  environment["HOME"] = home.string();
  return ConversationProcess{tree.front(), std::move(tree), std::move(directory), std::move(environment)};
}

}  // namespace qv::ai::testing
