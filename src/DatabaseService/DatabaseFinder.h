// Finds the SQLite files of a workspace: a bounded walk that recognises them by extension and header
// and answers them newest first. Blocking; never fails.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "DatabaseService/CancellationFlag.h"
#include "domain/Identifiers.h"
#include "domain/ResourceDatabase.h"

struct stat;

namespace qv::databases {

// Whether the file, never followed through a link, begins with the 16 bytes of the SQLite header.
bool startsWithSQLiteHeader(const std::filesystem::path& file);
qv::Timestamp modificationTime(const struct stat& status);

struct DatabaseFinder {
  // The most folder entries one walk examines, and the most files it returns.
  std::int64_t entryLimit = 50'000;
  std::int64_t resultLimit = 200;

  // Folders whose contents are never walked (exact names): dependencies, builds, version control.
  static const std::set<std::string, std::less<>>& skippedFolders();

  // Paths are relative to `folder` and belong to `workspace`. A folder that cannot be walked gives an
  // empty answer; a cancelled walk answers what it found so far.
  domain::DatabaseCandidates find(const std::filesystem::path& folder, const domain::WorkspaceID& workspace,
                                  const CancellationFlag& cancellation) const;
};

}  // namespace qv::databases
