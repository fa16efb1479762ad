// How managed-process definitions persist: the stored record, its restart policy, and the storage the
// registry reads once and writes after every change ("managed-processes.json" in the data folder).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/Record.h"
#include "core/Time.h"
#include "core/Uuid.h"
#include "domain/ManagedProcess.h"
#include "platform/posix/SystemError.h"

namespace qv::processes {

struct StoredRestartPolicy {
  bool restarts = false;
  std::int64_t maxAttempts = 0;
  std::int64_t backoffMilliseconds = 0;

  // never is stored as false, 5, 1000; onFailure with its attempts unbounded and its back-off in whole
  // milliseconds, at least 1.
  static StoredRestartPolicy from(const domain::RestartPolicy& policy);
  // restarts false is never whatever the numbers say.
  domain::RestartPolicy policy() const;

  friend bool operator==(const StoredRestartPolicy&, const StoredRestartPolicy&) = default;
};
QV_RECORD(StoredRestartPolicy, restarts, maxAttempts, backoffMilliseconds)

struct StoredManagedProcess {
  qv::Uuid id;
  std::string name;
  std::string command;
  std::vector<std::string> arguments;
  qv::Uuid workspace;
  // The folder's components inside the workspace as the device gave them.
  std::vector<std::string> directory;
  // Values included: the file is the owner's alone (0600).
  std::map<std::string, std::string> environment;
  StoredRestartPolicy restartPolicy;
  // The run that was going when the registry last recorded one; orphan recovery looks for it.
  std::optional<std::int32_t> lastPID;
  std::optional<qv::Timestamp> lastStartedAt;

  friend bool operator==(const StoredManagedProcess&, const StoredManagedProcess&) = default;
};
QV_RECORD(StoredManagedProcess, id, name, command, arguments, workspace, directory, environment,
          restartPolicy, lastPID, lastStartedAt)

// The registry's storage. Blocking; the registry calls it from its blocking executor. Calls on one
// storage are serialised.
class ManagedProcessStorage {
 public:
  virtual ~ManagedProcessStorage() = default;
  // Never fails: what cannot be read is no processes.
  virtual std::vector<StoredManagedProcess> load() = 0;
  // Replaces everything stored before.
  virtual platform::posix::Result<void> save(const std::vector<StoredManagedProcess>& processes) = 0;
};

// One compact JSON array, times in seconds since 1970, written atomically and owner-only.
class FileManagedProcessStorage final : public ManagedProcessStorage {
 public:
  explicit FileManagedProcessStorage(std::filesystem::path location) : location_(std::move(location)) {}
  // A missing or unreadable file is no processes; one that does not decode (a single bad record
  // suffices) is moved aside to "<name>.damaged" (".damaged.2", ... when taken) and is no processes.
  std::vector<StoredManagedProcess> load() override;
  platform::posix::Result<void> save(const std::vector<StoredManagedProcess>& processes) override;

 private:
  std::mutex mutex_;
  std::filesystem::path location_;
};

class InMemoryManagedProcessStorage final : public ManagedProcessStorage {
 public:
  explicit InMemoryManagedProcessStorage(std::vector<StoredManagedProcess> processes = {})
      : processes_(std::move(processes)) {}
  std::vector<StoredManagedProcess> load() override;
  platform::posix::Result<void> save(const std::vector<StoredManagedProcess>& processes) override;

 private:
  std::mutex mutex_;
  std::vector<StoredManagedProcess> processes_;
};

}  // namespace qv::processes
