// The diff of one path: work tree against the index, index against HEAD, one commit's change, or a
// revision's changes since its merge base with another. Work-tree and index diffs carry the
// fingerprint that guards line staging.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Concurrency/Async.h"
#include "core/Bytes.h"
#include "git/DiffParser.h"
#include "git/GitCommand.h"
#include "git/GitRunner.h"

namespace qv::git {

class DiffReader {
 public:
  static constexpr std::int64_t outputLimit = 8'388'608;

  DiffReader(std::shared_ptr<GitRunner> runner, DiffParser parser = {});

  // `path` is relative to the repository's top folder, "/" between components.
  concurrency::Async<std::expected<ParsedDiff, GitFailure>> diff(std::string path, bool staged, std::string repository,
                                                                 concurrency::CancelToken token = {}) const;
  // What `head` changed since its merge base with `base`.
  concurrency::Async<std::expected<ParsedDiff, GitFailure>> diff(std::string path, std::string base, std::string head,
                                                                 std::string repository,
                                                                 concurrency::CancelToken token = {}) const;
  concurrency::Async<std::expected<ParsedDiff, GitFailure>> diffOfCommit(std::string path, std::string commit,
                                                                         std::string repository,
                                                                         concurrency::CancelToken token = {}) const;

  static std::vector<std::string> diffArguments(const std::string& path, bool staged, bool textConversion);
  static std::vector<std::string> untrackedDiffArguments(const std::string& path, bool textConversion);
  // The bytes git wrote, or none when they were over the limit.
  concurrency::Async<std::expected<std::optional<Bytes>, GitFailure>> runDiff(std::vector<std::string> arguments,
                                                                              std::string repository,
                                                                              bool acceptsExitCodeOne,
                                                                              concurrency::CancelToken token = {}) const;
  concurrency::Async<std::expected<bool, GitFailure>> isUntracked(std::string path, std::string repository,
                                                                  concurrency::CancelToken token = {}) const;

 private:
  static concurrency::Async<std::expected<ParsedDiff, GitFailure>> working(DiffReader self, std::string path,
                                                                           bool staged, std::string repository,
                                                                           concurrency::CancelToken token);
  static concurrency::Async<std::expected<ParsedDiff, GitFailure>> betweenRevisions(
      DiffReader self, std::string path, std::optional<std::string> base, std::string head, std::string repository,
      concurrency::CancelToken token);
  static concurrency::Async<std::expected<std::optional<Bytes>, GitFailure>> running(
      DiffReader self, std::vector<std::string> arguments, std::string repository, bool acceptsExitCodeOne,
      concurrency::CancelToken token);
  static concurrency::Async<std::expected<bool, GitFailure>> probing(DiffReader self, std::string path,
                                                                     std::string repository,
                                                                     concurrency::CancelToken token);
  ParsedDiff parsed(const std::optional<Bytes>& output) const;

  std::shared_ptr<GitRunner> runner_;
  DiffParser parser_;
};

}  // namespace qv::git
