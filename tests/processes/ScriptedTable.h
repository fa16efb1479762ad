// A process table whose rows a test sets, counting the command-line reads.
#pragma once

#include <map>
#include <mutex>

#include "platform/processes/ProcessEnumerator.h"

namespace qv::processes::testing {

inline constexpr std::uint32_t owner = 501;
inline const qv::Timestamp epoch = qv::timestampFromMicroseconds(1'700'000'000'000'000);

class ScriptedTable final : public platform::ProcessEnumerating {
 public:
  std::uint32_t currentUserID() const override { return owner; }
  std::expected<std::vector<platform::RawProcess>, platform::ProcessEnumerationFailure> processes()
      const override {
    std::lock_guard lock(mutex_);
    if (failing) return std::unexpected(platform::ProcessEnumerationFailure{12});
    return rows;
  }
  std::optional<std::string> command(std::int32_t pid) const override {
    std::lock_guard lock(mutex_);
    ++commandReads[pid];
    auto found = commands.find(pid);
    if (found == commands.end()) return std::nullopt;
    return found->second;
  }

  std::vector<platform::RawProcess> rows;
  std::map<std::int32_t, std::string> commands;
  bool failing = false;
  mutable std::map<std::int32_t, int> commandReads;

 private:
  mutable std::mutex mutex_;
};

}  // namespace qv::processes::testing
