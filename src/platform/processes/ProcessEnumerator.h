// The whole process table of this computer, every user's rows, read from /proc.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Time.h"
#include "platform/posix/SystemCalls.h"

namespace qv::platform {

// One row of the process table.
struct RawProcess {
  std::int32_t pid = 0;
  // The effective user id.
  std::uint32_t userID = 0;
  // The kernel's short command name.
  std::string name;
  qv::Timestamp startedAt{};
  // Resident memory in bytes; absent when the row's figures could not be read.
  std::optional<std::int64_t> residentMemory;
  // User plus system CPU time so far; absent with the memory.
  std::optional<std::uint64_t> cpuTimeNanoseconds;

  friend bool operator==(const RawProcess&, const RawProcess&) = default;
};

// The table could not be listed at all; `code` is the errno of the failing read.
struct ProcessEnumerationFailure {
  std::int32_t code = 0;
  friend bool operator==(const ProcessEnumerationFailure&, const ProcessEnumerationFailure&) = default;
};

class ProcessEnumerating {
 public:
  virtual ~ProcessEnumerating() = default;
  // The user against whom rows count as the user's own or foreign.
  virtual std::uint32_t currentUserID() const = 0;
  // Every readable row, in the order the table lists them; rows that vanish while read are left out.
  virtual std::expected<std::vector<RawProcess>, ProcessEnumerationFailure> processes() const = 0;
  // The arguments joined with single spaces. None for processes of other users (their command lines may
  // carry passwords), for processes that ended, and for those without arguments (kernel threads).
  virtual std::optional<std::string> command(std::int32_t pid) const = 0;
};

// Reads <root>/<pid>/stat and status for rows, <root>/stat for the boot time, <root>/<pid>/cmdline for
// command lines.
class ProcfsProcessEnumerator final : public ProcessEnumerating {
 public:
  explicit ProcfsProcessEnumerator(std::filesystem::path root = "/proc", uid_t user = ::geteuid());

  std::uint32_t currentUserID() const override;
  std::expected<std::vector<RawProcess>, ProcessEnumerationFailure> processes() const override;
  std::optional<std::string> command(std::int32_t pid) const override;

 private:
  std::filesystem::path root_;
  uid_t user_;
  long ticksPerSecond_;
  long pageSize_;
};

// The figures of one stat line that a row needs, in clock ticks and pages as the kernel gives them.
struct ProcessStatFigures {
  std::int32_t pid = 0;
  std::string name;
  std::uint64_t userTicks = 0;
  std::uint64_t systemTicks = 0;
  std::uint64_t startTicks = 0;
  std::int64_t residentPages = 0;

  friend bool operator==(const ProcessStatFigures&, const ProcessStatFigures&) = default;
};

std::optional<ProcessStatFigures> parseStatFigures(std::string_view line);
// The effective user id from the "Uid:" line of a status file.
std::optional<std::uint32_t> parseEffectiveUserID(std::string_view status);
// The "btime" line of the system-wide stat file: seconds since 1970 at boot.
std::optional<std::int64_t> parseBootTime(std::string_view systemStat);
// NUL-separated arguments joined with single spaces; empty pieces dropped; none when nothing is left.
std::optional<std::string> joinCommandLine(std::string_view cmdline);

}  // namespace qv::platform
