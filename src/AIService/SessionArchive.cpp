// The session archive over its folder: atomic writes, listing in folder order, pruning by end.
#include "AIService/SessionArchive.h"

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "Diagnostics/LogSubsystem.h"
#include "platform/datafolder/DataFolder.h"
#include "platform/logging/Logger.h"

namespace qv::ai {

namespace {

const platform::Logger& archiveLog() {
  static const platform::Logger logger(std::string(diagnostics::LogSubsystem::agent),
                                       std::string(diagnostics::LogCategory::ai));
  return logger;
}

std::optional<std::string> readWhole(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  if (!stream) return std::nullopt;
  std::ostringstream text;
  text << stream.rdbuf();
  if (stream.bad()) return std::nullopt;
  return std::move(text).str();
}

// The folder's immediate entries in the order the file system lists them; none when it cannot be read.
std::vector<std::string> listed(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  DIR* folder = ::opendir(directory.c_str());
  if (!folder) return names;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(folder);
  return names;
}

void newestFirst(std::vector<std::pair<std::filesystem::path, ArchivedSession>>& sessions) {
  std::stable_sort(sessions.begin(), sessions.end(),
                   [](const auto& a, const auto& b) { return a.second.finishedAt > b.second.finishedAt; });
}

}  // namespace

SessionArchive::SessionArchive(std::filesystem::path directory, Limits limits)
    : directory_(std::move(directory)), limits_(limits) {}

std::filesystem::path SessionArchive::fileOf(const qv::Uuid& id) const {
  return directory_ / (id.text() + ".json");
}

bool SessionArchive::store(const ArchivedSession& session) {
  std::lock_guard lock(mutex_);
  if (!platform::ensurePrivateDirectory(directory_)) return false;
  const auto text = session.encoded();
  if (!text) return false;
  if (!platform::writeFileAtomically(fileOf(session.id), *text, 0600)) return false;
  prune();
  return true;
}

std::vector<std::pair<std::filesystem::path, ArchivedSession>> SessionArchive::storedSessions() const {
  std::vector<std::pair<std::filesystem::path, ArchivedSession>> sessions;
  for (const auto& name : listed(directory_)) {
    const std::filesystem::path file = directory_ / name;
    if (file.extension() != ".json") continue;
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) continue;
    const auto text = readWhole(file);
    auto session = text ? ArchivedSession::decoded(*text) : std::nullopt;
    if (!session) {
      archiveLog().notice("archive: %{public}s does not read as an archived session, left out", {platform::publicValue(name)});
      continue;
    }
    sessions.emplace_back(file, std::move(*session));
  }
  return sessions;
}

std::vector<ArchivedSession> SessionArchive::all() const {
  std::lock_guard lock(mutex_);
  auto stored = storedSessions();
  newestFirst(stored);
  std::vector<ArchivedSession> sessions;
  sessions.reserve(stored.size());
  for (auto& [file, session] : stored) sessions.push_back(std::move(session));
  return sessions;
}

std::optional<ArchivedSession> SessionArchive::session(const qv::Uuid& id) const {
  std::lock_guard lock(mutex_);
  const auto text = readWhole(fileOf(id));
  if (!text) return std::nullopt;
  return ArchivedSession::decoded(*text);
}

void SessionArchive::remove(const qv::Uuid& id) {
  std::lock_guard lock(mutex_);
  std::error_code ignored;
  std::filesystem::remove(fileOf(id), ignored);
}

void SessionArchive::removeAll() {
  std::lock_guard lock(mutex_);
  for (const auto& [file, session] : storedSessions()) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
  }
}

std::int64_t SessionArchive::count() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::int64_t>(storedSessions().size());
}

void SessionArchive::prune() {
  auto stored = storedSessions();
  newestFirst(stored);
  const auto keep = static_cast<std::size_t>(std::max<std::int64_t>(limits_.maxSessions, 0));
  for (std::size_t index = keep; index < stored.size(); ++index) {
    std::error_code ignored;
    std::filesystem::remove(stored[index].first, ignored);
  }
}

}  // namespace qv::ai
