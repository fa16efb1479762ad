// Every revision a request names reaches git only as the full object id of a commit: a text that
// could be read as an option or that holds a control character is refused before git runs, and
// anything that is not a commit (a tree, "HEAD:file") is refused too.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "Concurrency/Async.h"
#include "git/GitCommand.h"
#include "git/GitRunner.h"

namespace qv::git {

class RevisionGuard {
 public:
  explicit RevisionGuard(std::shared_ptr<GitRunner> runner);

  // The commit's full object id, or `invalidRevision` with the text as given.
  concurrency::Async<std::expected<std::string, GitFailure>> commit(std::string revision, std::string repository,
                                                                    concurrency::CancelToken token = {}) const;

 private:
  static concurrency::Async<std::expected<std::string, GitFailure>> resolving(RevisionGuard self, std::string revision,
                                                                              std::string repository,
                                                                              concurrency::CancelToken token);
  std::shared_ptr<GitRunner> runner_;
};

}  // namespace qv::git
