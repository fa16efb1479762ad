// The stash of one repository: listed, pushed, applied, popped and dropped, one git command each.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Concurrency/Async.h"
#include "core/Time.h"
#include "git/GitRepository.h"

namespace qv::git {

struct ParsedStash {
  std::int64_t index = 0;
  std::string id;
  std::string message;
  std::optional<std::string> branch;
  Timestamp createdAt;
  friend bool operator==(const ParsedStash&, const ParsedStash&) = default;
};

class StashManager {
 public:
  explicit StashManager(std::shared_ptr<GitRunner> runner);

  concurrency::Async<std::expected<std::vector<ParsedStash>, GitFailure>> list(
      GitRepository repository, concurrency::CancelToken token = {}) const;
  // False when git had nothing to save.
  concurrency::Async<std::expected<bool, GitFailure>> push(std::optional<std::string> message, bool includeUntracked,
                                                           GitRepository repository,
                                                           concurrency::CancelToken token = {}) const;
  concurrency::Async<std::expected<void, GitFailure>> apply(std::int64_t index, GitRepository repository,
                                                            concurrency::CancelToken token = {}) const;
  concurrency::Async<std::expected<void, GitFailure>> pop(std::int64_t index, GitRepository repository,
                                                          concurrency::CancelToken token = {}) const;
  concurrency::Async<std::expected<void, GitFailure>> drop(std::int64_t index, GitRepository repository,
                                                           concurrency::CancelToken token = {}) const;

  static std::vector<ParsedStash> parseList(std::string_view output);
  // The branch and message of a reflog subject such as "WIP on main: 1a2b3c4 Fix typo".
  static std::pair<std::optional<std::string>, std::string> splitSubject(const std::string& subject);
  static GitFailure entryFailure(std::int64_t index, std::int32_t exitCode, const std::string& text);
  static std::vector<std::string> conflictEntries(std::string_view text);

 private:
  std::shared_ptr<GitRunner> runner_;
};

}  // namespace qv::git
