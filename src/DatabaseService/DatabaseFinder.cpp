// The bounded walk for SQLite files.
#include "DatabaseService/DatabaseFinder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "contracts/DatabaseContractsLimits.h"

namespace qv::databases {

bool startsWithSQLiteHeader(const std::filesystem::path& file) {
  const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
  if (descriptor < 0) return false;
  std::array<char, 16> header{};
  const ssize_t count = ::read(descriptor, header.data(), header.size());
  ::close(descriptor);
  static constexpr char magic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                     'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
  return count == 16 && std::memcmp(header.data(), magic, sizeof magic) == 0;
}

qv::Timestamp modificationTime(const struct stat& status) {
  return qv::timestampFromMicroseconds(static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000 +
                                       status.st_mtim.tv_nsec / 1000);
}

const std::set<std::string, std::less<>>& DatabaseFinder::skippedFolders() {
  static const std::set<std::string, std::less<>> names{".git",        "node_modules", ".build",
                                                        "DerivedData", ".venv",        "Pods"};
  return names;
}

domain::DatabaseCandidates DatabaseFinder::find(const std::filesystem::path& folder,
                                                const domain::WorkspaceID& workspace,
                                                const CancellationFlag& cancellation) const {
  namespace fs = std::filesystem;
  domain::DatabaseCandidates result;
  std::error_code error;
  fs::recursive_directory_iterator walk(folder, fs::directory_options::skip_permission_denied, error);
  if (error) return result;
  std::int64_t examined = 0;
  for (; walk != fs::recursive_directory_iterator(); walk.increment(error)) {
    if (error) break;
    if (cancellation.isCancelled()) break;
    if (examined + 1 > entryLimit) {
      result.truncated = true;
      break;
    }
    ++examined;
    const fs::path& entry = walk->path();
    struct stat status {};
    if (::lstat(entry.c_str(), &status) != 0) continue;
    if (S_ISDIR(status.st_mode)) {
      if (skippedFolders().contains(entry.filename().native())) walk.disable_recursion_pending();
      continue;
    }
    if (!S_ISREG(status.st_mode)) continue;
    if (!contracts::DatabaseFileNames::isCandidate(entry.filename().native())) continue;
    if (!startsWithSQLiteHeader(entry)) continue;
    domain::DatabaseCandidate candidate;
    candidate.path.workspace = workspace;
    for (const auto& part : entry.lexically_relative(folder)) {
      if (!part.empty() && part != ".") candidate.path.components.push_back(part.native());
    }
    candidate.size = static_cast<std::int64_t>(status.st_size);
    candidate.modifiedAt = modificationTime(status);
    result.databases.push_back(std::move(candidate));
  }
  std::stable_sort(result.databases.begin(), result.databases.end(),
                   [](const auto& a, const auto& b) { return a.modifiedAt > b.modifiedAt; });
  if (static_cast<std::int64_t>(result.databases.size()) > resultLimit) {
    result.databases.resize(static_cast<std::size_t>(resultLimit));
    result.truncated = true;
  }
  return result;
}

}  // namespace qv::databases
