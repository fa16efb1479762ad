// Starts a rebase, and continues, skips or aborts the rebase, cherry-pick, revert or merge in
// progress; a stop on conflicts is a normal outcome.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "Concurrency/Async.h"
#include "core/Enum.h"
#include "git/StatusReader.h"

namespace qv::git {

QV_ENUM_RAW(OperationAction, (proceed, "continue"), (skip, "skip"), (abort, "abort"))

class RebaseRunner {
 public:
  explicit RebaseRunner(std::shared_ptr<GitRunner> runner);

  concurrency::Async<std::expected<void, GitFailure>> start(std::string onto, RepositorySnapshot snapshot,
                                                            GitRepository repository,
                                                            concurrency::CancelToken token = {}) const;
  concurrency::Async<std::expected<void, GitFailure>> perform(OperationAction action, RepositorySnapshot snapshot,
                                                              GitRepository repository,
                                                              concurrency::CancelToken token = {}) const;

  static bool reportsConflict(std::string_view standardError);

 private:
  std::shared_ptr<GitRunner> runner_;
};

}  // namespace qv::git
