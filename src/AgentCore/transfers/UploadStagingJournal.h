// The small file that lists the staging files of open workspace uploads, so that the next start can
// remove the ones a crash left behind.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/Record.h"
#include "core/Uuid.h"

namespace qv::agent {

class UploadStagingJournal {
 public:
  // One open workspace upload: its workspace and its destination's components joined with "/".
  struct Entry {
    qv::Uuid workspace;
    std::string path;
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  explicit UploadStagingJournal(std::filesystem::path location) : location_(std::move(location)) {}

  const std::filesystem::path& location() const { return location_; }

  // Writes the entries atomically, or removes the file for none. Never fails: an unwritable journal
  // only means that leftovers of a crash may stay.
  void save(const std::vector<Entry>& entries) const;
  // The entries on disk; a missing, unreadable or damaged file reads as none.
  std::vector<Entry> load() const;

 private:
  std::filesystem::path location_;
};
QV_RECORD(UploadStagingJournal::Entry, workspace, path)

}  // namespace qv::agent

template <>
struct std::hash<qv::agent::UploadStagingJournal::Entry> {
  std::size_t operator()(const qv::agent::UploadStagingJournal::Entry& entry) const noexcept {
    return std::hash<qv::Uuid>{}(entry.workspace) ^ (std::hash<std::string>{}(entry.path) * 31);
  }
};
