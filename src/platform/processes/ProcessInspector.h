// What the agent reads of live processes of its own user: their folders, open files, environment,
// descendants, parents, groups, command lines and executables, from /proc.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/Time.h"

namespace qv::platform {

struct RunningProcess {
  std::int32_t pid = 0;
  std::int32_t parent = 0;
  std::uint32_t userID = 0;
  qv::Timestamp startedAt{};

  friend bool operator==(const RunningProcess&, const RunningProcess&) = default;
};

// Every answer is nothing (absent, empty, 0) for a process that does not exist, has ended or belongs to
// another user. Blocking: callers on an io thread use a blocking executor.
class ProcessInspecting {
 public:
  virtual ~ProcessInspecting() = default;
  virtual std::optional<std::string> workingDirectory(std::int32_t pid) const = 0;
  // Paths of its open regular files, in descriptor order.
  virtual std::vector<std::string> openFiles(std::int32_t pid) const = 0;
  // Those of the named variables its environment holds.
  virtual std::map<std::string, std::string> environment(std::int32_t pid,
                                                         const std::set<std::string>& keys) const = 0;
  // Children, grandchildren and so on, depth first; expansion stops once 512 are known.
  virtual std::vector<std::int32_t> descendants(std::int32_t pid) const = 0;
};

class RunningProcessListing {
 public:
  virtual ~RunningProcessListing() = default;
  virtual std::vector<RunningProcess> processes() const = 0;
  virtual std::optional<RunningProcess> process(std::int32_t pid) const = 0;
  // 0 when it cannot be read.
  virtual std::int32_t processGroup(std::int32_t pid) const = 0;
  virtual std::vector<std::string> commandLine(std::int32_t pid) const = 0;
  virtual std::optional<std::string> executablePath(std::int32_t pid) const = 0;
};

class ProcfsProcessInspector final : public ProcessInspecting, public RunningProcessListing {
 public:
  static constexpr std::size_t descendantBound = 512;

  explicit ProcfsProcessInspector(std::filesystem::path root = "/proc", uid_t user = ::geteuid());

  std::optional<std::string> workingDirectory(std::int32_t pid) const override;
  std::vector<std::string> openFiles(std::int32_t pid) const override;
  std::map<std::string, std::string> environment(std::int32_t pid,
                                                 const std::set<std::string>& keys) const override;
  std::vector<std::int32_t> descendants(std::int32_t pid) const override;
  std::vector<RunningProcess> processes() const override;
  std::optional<RunningProcess> process(std::int32_t pid) const override;
  std::int32_t processGroup(std::int32_t pid) const override;
  std::vector<std::string> commandLine(std::int32_t pid) const override;
  std::optional<std::string> executablePath(std::int32_t pid) const override;

 private:
  // The process's folder when it belongs to the user.
  std::optional<std::filesystem::path> ownFolder(std::int32_t pid) const;
  std::optional<RunningProcess> readProcess(std::int32_t pid, std::int64_t bootTime) const;
  // Seconds since 1970 at boot.
  std::optional<std::int64_t> bootTime() const;

  std::filesystem::path root_;
  uid_t user_;
  long ticksPerSecond_;
};

// NUL-separated strings; a trailing NUL ends the last one.
std::vector<std::string> splitNulSeparated(std::string_view area);
// "NAME=value" strings up to the first empty one; a later name replaces an earlier one; a string
// without "=" is skipped; only the names in `keys` are kept.
std::map<std::string, std::string> parseEnvironment(std::string_view area, const std::set<std::string>& keys);

}  // namespace qv::platform
