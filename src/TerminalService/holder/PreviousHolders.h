// Holders of other protocol versions: found by their socket names, described for the owner, and ended
// when the owner asks. Blocking: callers run it off the event loop.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv::terminal {

struct PreviousHolder {
  std::int64_t version = 0;
  std::string socketPath;
  pid_t processID = 0;
  // Its child processes (its shells) during the search.
  std::int64_t sessions = 0;
  friend bool operator==(const PreviousHolder&, const PreviousHolder&) = default;
};

struct PreviousHolders {
  // Where to look, with the file-name prefix accepted there.
  std::vector<std::pair<std::string, std::string>> locations;
  std::function<std::vector<pid_t>(pid_t)> children;
  std::function<int(pid_t, int)> signal;

  // The holder folder, then the per-user runtime folder when there is one.
  static PreviousHolders standard(const std::filesystem::path& directory);

  // Sorted by version.
  std::vector<PreviousHolder> find() const;
  // True when SIGTERM went to the holder, which still answers with its recorded process id.
  bool retire(const PreviousHolder& holder) const;

  std::vector<std::pair<std::string, std::int64_t>> socketCandidates() const;
  static std::optional<pid_t> peerProcessID(const std::string& socketPath);
  static std::vector<pid_t> childProcessIDs(pid_t process);
};

}  // namespace qv::terminal
