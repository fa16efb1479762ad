// The current user's processes with their process groups and sessions, read from /proc.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/posix/SystemCalls.h"

namespace qv::platform {

struct ProcessRecord {
  std::int32_t pid = 0;
  std::int32_t processGroup = 0;
  std::int32_t session = 0;

  friend bool operator==(const ProcessRecord&, const ProcessRecord&) = default;
};

class ProcessTable {
 public:
  virtual ~ProcessTable() = default;
  // Empty when the table cannot be read.
  virtual std::vector<ProcessRecord> currentUserProcesses() const = 0;
};

// Reads <root>/<pid>/stat for every process directory owned by `user`.
class ProcfsProcessTable final : public ProcessTable {
 public:
  explicit ProcfsProcessTable(std::filesystem::path root = "/proc", uid_t user = posix::userID());
  std::vector<ProcessRecord> currentUserProcesses() const override;

 private:
  std::filesystem::path root_;
  uid_t user_;
};

class FakeProcessTable final : public ProcessTable {
 public:
  explicit FakeProcessTable(std::vector<ProcessRecord> records) : records_(std::move(records)) {}
  std::vector<ProcessRecord> currentUserProcesses() const override { return records_; }

 private:
  std::vector<ProcessRecord> records_;
};

// One line of /proc/<pid>/stat. The command name in parentheses may itself hold spaces and ")", so
// the fields are counted after the last ")".
std::optional<ProcessRecord> parseProcessStat(std::string_view line);

}  // namespace qv::platform
