// The managed-process file: decoding with set-aside of damaged files, atomic owner-only writes.
#include "processes/ManagedProcessStore.h"

#include <cerrno>

#include "core/Coder.h"
#include "platform/datafolder/DataFolder.h"
#include "platform/posix/SystemCalls.h"

namespace qv::processes {

namespace posix = platform::posix;

StoredRestartPolicy StoredRestartPolicy::from(const domain::RestartPolicy& policy) {
  auto* onFailure = std::get_if<domain::RestartPolicyCase::onFailure>(&policy);
  if (!onFailure) return StoredRestartPolicy{false, 5, 1000};
  auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(onFailure->backoff).count();
  return StoredRestartPolicy{true, onFailure->maxAttempts, std::max<std::int64_t>(milliseconds, 1)};
}

domain::RestartPolicy StoredRestartPolicy::policy() const {
  if (!restarts) return domain::RestartPolicyCase::never{};
  // A back-off beyond what a duration holds saturates.
  auto backoff =
      qv::saturatingMultiply(std::chrono::milliseconds(1), static_cast<double>(backoffMilliseconds));
  return domain::RestartPolicyCase::onFailure{maxAttempts, backoff};
}

std::vector<StoredManagedProcess> FileManagedProcessStorage::load() {
  std::lock_guard lock(mutex_);
  auto text = posix::readWholeFile(location_);
  if (!text) return {};
  auto decoded = qv::decodeText<std::vector<StoredManagedProcess>>(*text, CodingContext::seconds());
  if (decoded) return std::move(*decoded);
  (void)platform::setFileAside(location_, ".damaged");
  return {};
}

posix::Result<void> FileManagedProcessStorage::save(const std::vector<StoredManagedProcess>& processes) {
  std::lock_guard lock(mutex_);
  std::error_code created;
  std::filesystem::create_directories(location_.parent_path(), created);
  if (created) return std::unexpected(posix::SystemError{created.value(), "mkdir"});
  auto text = qv::encodeText(processes, CodingContext::seconds());
  if (!text) return std::unexpected(posix::SystemError{EINVAL, "encode"});
  return platform::writeFileAtomically(location_, *text, 0600);
}

std::vector<StoredManagedProcess> InMemoryManagedProcessStorage::load() {
  std::lock_guard lock(mutex_);
  return processes_;
}

posix::Result<void> InMemoryManagedProcessStorage::save(const std::vector<StoredManagedProcess>& processes) {
  std::lock_guard lock(mutex_);
  processes_ = processes;
  return {};
}

}  // namespace qv::processes
