// Writers of the index and the work tree for whole paths, commits and commit actions, and branches.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Concurrency/Async.h"
#include "core/Enum.h"
#include "git/GitRepository.h"
#include "git/StatusReader.h"

namespace qv::git {

// One writing command: optional locks allowed, no input; a non-zero exit fails by the standard check.
concurrency::Async<std::expected<void, GitFailure>> runWriteCommand(std::vector<std::string> arguments,
                                                                    std::string root,
                                                                    std::shared_ptr<GitRunner> runner,
                                                                    concurrency::CancelToken token = {});

// Refuses an operation in progress, then any staged, unstaged or conflicted path (untracked ones do
// not count).
std::expected<void, GitFailure> requireCleanWorkingTree(const RepositorySnapshot& snapshot);

class IndexWriter {
 public:
  explicit IndexWriter(std::shared_ptr<GitRunner> runner);
  // All changes of the paths, deletions and new files included. An empty list runs no git.
  concurrency::Async<std::expected<void, GitFailure>> stage(std::vector<std::string> paths, std::string root,
                                                            concurrency::CancelToken token = {}) const;
  concurrency::Async<std::expected<void, GitFailure>> unstage(std::vector<std::string> paths, std::string root,
                                                              concurrency::CancelToken token = {}) const;

 private:
  std::shared_ptr<GitRunner> runner_;
};

QV_ENUM(DiscardScope, unstaged, stagedAndUnstaged, untracked)

struct DiscardEntry {
  std::string path;
  DiscardScope scope = DiscardScope::unstaged;
  friend bool operator==(const DiscardEntry&, const DiscardEntry&) = default;
};

class DiscardWriter {
 public:
  // Deletes one file or folder for good; fails with the error number, ENOENT when nothing is there.
  using Remove = std::function<std::expected<void, int>(const std::string& path)>;

  explicit DiscardWriter(std::shared_ptr<GitRunner> runner, Remove remove = {});

  concurrency::Async<std::expected<void, GitFailure>> discard(std::vector<DiscardEntry> entries, std::string root,
                                                              concurrency::CancelToken token = {}) const;
  concurrency::Async<std::expected<bool, GitFailure>> hasHead(std::string root,
                                                              concurrency::CancelToken token = {}) const;
  std::expected<void, GitFailure> removeFiles(const std::vector<std::string>& paths, const std::string& root) const;

 private:
  static concurrency::Async<std::expected<void, GitFailure>> discarding(DiscardWriter self,
                                                                        std::vector<DiscardEntry> entries,
                                                                        std::string root,
                                                                        concurrency::CancelToken token);
  std::shared_ptr<GitRunner> runner_;
  Remove remove_;
};

class CommitWriter {
 public:
  explicit CommitWriter(std::shared_ptr<GitRunner> runner);

  static std::expected<void, GitFailure> validate(const std::string& message, const RepositorySnapshot& snapshot);
  // The new commit's id; none when git committed but its id could not be read back.
  concurrency::Async<std::expected<std::optional<std::string>, GitFailure>> commit(
      std::string message, RepositorySnapshot snapshot, std::string root, concurrency::CancelToken token = {}) const;

 private:
  static concurrency::Async<std::expected<std::optional<std::string>, GitFailure>> committing(
      CommitWriter self, std::string message, RepositorySnapshot snapshot, std::string root,
      concurrency::CancelToken token);
  std::shared_ptr<GitRunner> runner_;
};

QV_ENUM(CommitAction, resetSoft, resetMixed, resetHard, revert, cherryPick)

class CommitActionRunner {
 public:
  explicit CommitActionRunner(std::shared_ptr<GitRunner> runner);

  // A revert or cherry-pick that stops on conflicts succeeds; the repository is then in that state.
  concurrency::Async<std::expected<void, GitFailure>> perform(CommitAction action, std::string commit,
                                                              std::string root,
                                                              concurrency::CancelToken token = {}) const;
  static std::vector<std::string> arguments(CommitAction action, const std::string& commit);
  static GitFailure classifyFailure(CommitAction action, const std::string& commit, const GitOutput& output);

 private:
  static concurrency::Async<std::expected<void, GitFailure>> performing(CommitActionRunner self, CommitAction action,
                                                                        std::string commit, std::string root,
                                                                        concurrency::CancelToken token);
  std::shared_ptr<GitRunner> runner_;
};

struct ParsedBranch {
  std::string name;
  bool isRemote = false;
  bool isCurrent = false;
  std::optional<std::string> upstream;
  std::optional<std::int64_t> ahead;
  std::optional<std::int64_t> behind;
  friend bool operator==(const ParsedBranch&, const ParsedBranch&) = default;
};

class BranchManager {
 public:
  explicit BranchManager(std::shared_ptr<GitRunner> runner);

  concurrency::Async<std::expected<std::vector<ParsedBranch>, GitFailure>> listBranches(
      std::string root, concurrency::CancelToken token = {}) const;
  concurrency::Async<std::expected<void, GitFailure>> switchBranch(std::string name, RepositorySnapshot snapshot,
                                                                   bool requiresCleanWorkingTree, std::string root,
                                                                   concurrency::CancelToken token = {}) const;
  // The new branch is not switched to.
  concurrency::Async<std::expected<void, GitFailure>> createBranch(std::string name,
                                                                   std::optional<std::string> startPoint,
                                                                   std::string root,
                                                                   concurrency::CancelToken token = {}) const;

  static std::optional<ParsedBranch> parseBranchLine(std::string_view line);
  static std::vector<std::string> switchArguments(const std::string& name, const std::vector<ParsedBranch>& branches);

 private:
  static concurrency::Async<std::expected<std::vector<ParsedBranch>, GitFailure>> listing(
      BranchManager self, std::string root, concurrency::CancelToken token);
  static concurrency::Async<std::expected<void, GitFailure>> switching(BranchManager self, std::string name,
                                                                       RepositorySnapshot snapshot,
                                                                       bool requiresCleanWorkingTree, std::string root,
                                                                       concurrency::CancelToken token);
  static concurrency::Async<std::expected<void, GitFailure>> creating(BranchManager self, std::string name,
                                                                      std::optional<std::string> startPoint,
                                                                      std::string root,
                                                                      concurrency::CancelToken token);
  std::shared_ptr<GitRunner> runner_;
};

}  // namespace qv::git
