// A repository's status and operation in progress, read fresh, and the short-lived versioned cache
// that every status answer comes from.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "Concurrency/Async.h"
#include "core/Time.h"
#include "domain/StateVersion.h"
#include "git/GitRepository.h"
#include "git/StatusParser.h"

namespace qv::git {

struct RepositorySnapshot {
  ParsedStatus status;
  GitOperationState operation = GitOperationState::clean;
  friend bool operator==(const RepositorySnapshot&, const RepositorySnapshot&) = default;
};

class StatusReader {
 public:
  explicit StatusReader(std::shared_ptr<GitRunner> runner, StatusParser parser = {},
                        OperationStateReader operations = OperationStateReader());

  // The status first, then the operation markers, so a marker made in between shows with that status.
  concurrency::Async<std::expected<RepositorySnapshot, GitFailure>> read(GitRepository repository,
                                                                         concurrency::CancelToken token = {}) const;

  static std::vector<std::string> arguments();

 private:
  static concurrency::Async<std::expected<RepositorySnapshot, GitFailure>> reading(StatusReader self,
                                                                                   GitRepository repository,
                                                                                   concurrency::CancelToken token);

  std::shared_ptr<GitRunner> runner_;
  StatusParser parser_;
  OperationStateReader operations_;
};

struct VersionedSnapshot {
  RepositorySnapshot snapshot;
  domain::StateVersion version;
  friend bool operator==(const VersionedSnapshot&, const VersionedSnapshot&) = default;
};

// Serves a repository's last snapshot for `lifetime` after it was read and stamps every distinct
// state with a version that moves only when the state really changed. Versions increase across all
// repositories of one cache.
class StatusCache : public std::enable_shared_from_this<StatusCache> {
  struct Passkey {};

 public:
  using MonotonicNow = std::function<std::chrono::steady_clock::time_point()>;

  // `now` stamps versions (wall time); the lifetime is measured on `monotonicNow`, so setting the
  // wall clock back never keeps a snapshot alive.
  static std::shared_ptr<StatusCache> make(StatusReader reader, std::chrono::nanoseconds lifetime, const Clock& now,
                                           MonotonicNow monotonicNow = {});
  StatusCache(Passkey, StatusReader reader, std::chrono::nanoseconds lifetime, const Clock& now,
              MonotonicNow monotonicNow);

  concurrency::Async<std::expected<VersionedSnapshot, GitFailure>> snapshot(GitRepository repository,
                                                                            concurrency::CancelToken token = {});
  concurrency::Async<std::expected<VersionedSnapshot, GitFailure>> refresh(GitRepository repository,
                                                                           concurrency::CancelToken token = {});
  void invalidate(const GitRepository& repository);
  void invalidateAll();

 private:
  static concurrency::Async<std::expected<VersionedSnapshot, GitFailure>> serving(std::shared_ptr<StatusCache> self,
                                                                                  GitRepository repository,
                                                                                  concurrency::CancelToken token);
  static concurrency::Async<std::expected<VersionedSnapshot, GitFailure>> refreshing(
      std::shared_ptr<StatusCache> self, GitRepository repository, concurrency::CancelToken token);

  struct Entry {
    VersionedSnapshot value;
    std::chrono::steady_clock::time_point storedAt;
  };

  const StatusReader reader_;
  const std::chrono::nanoseconds lifetime_;
  const Clock& now_;
  MonotonicNow monotonicNow_;
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
  std::uint64_t nextVersion_ = 1;
};

}  // namespace qv::git
