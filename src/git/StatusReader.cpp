// The status command, its failures, and the cache's expiry and versioning.
#include "git/StatusReader.h"

namespace qv::git {

using concurrency::Async;
using concurrency::CancelToken;

StatusReader::StatusReader(std::shared_ptr<GitRunner> runner, StatusParser parser, OperationStateReader operations)
    : runner_(std::move(runner)), parser_(parser), operations_(std::move(operations)) {}

std::vector<std::string> StatusReader::arguments() {
  return {"status", "--porcelain=v2", "-z", "--branch", "--untracked-files=normal"};
}

Async<std::expected<RepositorySnapshot, GitFailure>> StatusReader::read(GitRepository repository,
                                                                         CancelToken token) const {
  return reading(*this, std::move(repository), std::move(token));
}

Async<std::expected<RepositorySnapshot, GitFailure>> StatusReader::reading(StatusReader self, GitRepository repository,
                                                                            CancelToken token) {
  auto& runner = self.runner_;
  const StatusParser& parser = self.parser_;
  const OperationStateReader& operations = self.operations_;
  GitCommand command = readingCommand(arguments(), repository.root, standardOutputLimit, std::chrono::seconds(120));
  auto output = co_await runner->run(std::move(command), token);
  if (!output) co_return std::unexpected(gitFailure(output.error()));
  if (output->exitCode != 0) co_return std::unexpected(standardExitFailure(*output));
  auto status = parser.parse(output->standardOutput);
  if (!status) co_return std::unexpected(GitFailureCase::malformedOutput{status.error().description()});
  co_return RepositorySnapshot{std::move(*status), operations.state(repository)};
}

std::shared_ptr<StatusCache> StatusCache::make(StatusReader reader, std::chrono::nanoseconds lifetime, const Clock& now,
                                               MonotonicNow monotonicNow) {
  return std::make_shared<StatusCache>(Passkey{}, std::move(reader), lifetime, now, std::move(monotonicNow));
}

StatusCache::StatusCache(Passkey, StatusReader reader, std::chrono::nanoseconds lifetime, const Clock& now,
                         MonotonicNow monotonicNow)
    : reader_(std::move(reader)), lifetime_(lifetime), now_(now), monotonicNow_(std::move(monotonicNow)) {
  if (!monotonicNow_) monotonicNow_ = [] { return std::chrono::steady_clock::now(); };
}

Async<std::expected<VersionedSnapshot, GitFailure>> StatusCache::snapshot(GitRepository repository, CancelToken token) {
  return serving(shared_from_this(), std::move(repository), std::move(token));
}

Async<std::expected<VersionedSnapshot, GitFailure>> StatusCache::serving(std::shared_ptr<StatusCache> self,
                                                                         GitRepository repository, CancelToken token) {
  {
    std::lock_guard guard(self->mutex_);
    auto found = self->entries_.find(repository.root);
    if (found != self->entries_.end() && self->monotonicNow_() - found->second.storedAt < self->lifetime_)
      co_return found->second.value;
  }
  co_return co_await refreshing(self, std::move(repository), std::move(token));
}

Async<std::expected<VersionedSnapshot, GitFailure>> StatusCache::refresh(GitRepository repository, CancelToken token) {
  return refreshing(shared_from_this(), std::move(repository), std::move(token));
}

Async<std::expected<VersionedSnapshot, GitFailure>> StatusCache::refreshing(std::shared_ptr<StatusCache> self,
                                                                            GitRepository repository,
                                                                            CancelToken token) {
  QV_CO_TRY(auto read, co_await self->reader_.read(repository, std::move(token)));
  std::lock_guard guard(self->mutex_);
  auto found = self->entries_.find(repository.root);
  VersionedSnapshot value;
  value.snapshot = std::move(read);
  if (found != self->entries_.end() && found->second.value.snapshot == value.snapshot) {
    value.version = found->second.value.version;
  } else {
    value.version = domain::StateVersion{self->nextVersion_, self->now_.now()};
    ++self->nextVersion_;
  }
  self->entries_[repository.root] = Entry{value, self->monotonicNow_()};
  co_return value;
}

void StatusCache::invalidate(const GitRepository& repository) {
  std::lock_guard guard(mutex_);
  entries_.erase(repository.root);
}

void StatusCache::invalidateAll() {
  std::lock_guard guard(mutex_);
  entries_.clear();
}

}  // namespace qv::git
