// Locating the data folder, with a private temporary fallback.
#include "AgentCore/AgentStorageLayout.h"

#include <stdlib.h>

#include <vector>

namespace qv::agent {

std::optional<AgentStorageLayout> AgentStorageLayout::applicationSupport(
    const platform::EnvironmentReading& environment) {
  auto folder = platform::DataFolder::locate(environment);
  if (!folder) return std::nullopt;
  return AgentStorageLayout{folder->path()};
}

namespace {

std::optional<std::filesystem::path> privateTemporaryFolder(const platform::EnvironmentReading& environment) {
  // The runtime folder is the user's own (0700); a folder in it is private as well.
  if (auto runtime = environment("XDG_RUNTIME_DIR"); runtime && !runtime->empty() && runtime->front() == '/') {
    std::error_code error;
    const std::filesystem::path base(*runtime);
    if (std::filesystem::is_directory(base, error)) {
      auto folder = base / platform::DataFolder::folderName;
      if (platform::ensurePrivateDirectory(folder)) return folder;
    }
  }
  std::error_code error;
  auto base = std::filesystem::temp_directory_path(error);
  if (error) base = "/tmp";
  auto pattern = (base / "quorvantel-agent-XXXXXX").string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  // mkdtemp makes the folder 0700 under a name nobody could have prepared.
  if (::mkdtemp(buffer.data()) == nullptr) return std::nullopt;
  return std::filesystem::path(buffer.data());
}

}  // namespace

ResolvedStorage ResolvedStorage::resolve(const platform::EnvironmentReading& environment) {
  if (auto layout = AgentStorageLayout::applicationSupport(environment)) return {*layout, std::nullopt};
  auto temporary = privateTemporaryFolder(environment);
  // With no temporary folder either, the root stays empty and every owner fails its own writes.
  return {AgentStorageLayout{temporary.value_or(std::filesystem::path())}, std::string(unavailableNote)};
}

}  // namespace qv::agent
