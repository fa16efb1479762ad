// The most recent ended AI sessions on disk: one "<UUID>.json" per session (0600) in an owner-only
// folder, written atomically, pruned to the newest `maxSessions` by their end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "AIService/ArchivedSession.h"
#include "core/Uuid.h"

namespace qv::ai {

// Operations run one at a time and do blocking file work: callers run them on a blocking executor. Every
// operation reads the folder afresh; a file that does not read or decode is left out (and logged), never
// fatal, and stays on disk.
class SessionArchive {
 public:
  static constexpr std::string_view folderName = "ai-archive";

  struct Limits {
    std::int64_t maxSessions = 50;
  };

  SessionArchive(std::filesystem::path directory, Limits limits);

  const std::filesystem::path& directory() const { return directory_; }
  // Writes the session (replacing one of the same id) and prunes; false when nothing was written.
  bool store(const ArchivedSession& session);
  // Newest end first; equal ends keep the folder's order.
  std::vector<ArchivedSession> all() const;
  std::optional<ArchivedSession> session(const qv::Uuid& id) const;
  void remove(const qv::Uuid& id);
  void removeAll();
  std::int64_t count() const;

 private:
  std::vector<std::pair<std::filesystem::path, ArchivedSession>> storedSessions() const;
  std::filesystem::path fileOf(const qv::Uuid& id) const;
  void prune();

  const std::filesystem::path directory_;
  const Limits limits_;
  mutable std::mutex mutex_;
};

}  // namespace qv::ai
