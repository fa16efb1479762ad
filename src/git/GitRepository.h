// A repository as git resolves it from a folder, the question whether its own configuration defines
// diff text conversions, and the multi-step operation in progress.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "Concurrency/Async.h"
#include "Diagnostics/DiagnosticLog.h"
#include "git/GitCommand.h"
#include "git/GitRunner.h"

namespace qv::git {

struct GitRepository {
  // The work tree's top folder.
  std::string root;
  // The absolute git directory; a linked work tree's own, or where a ".git" file points.
  std::string gitDirectory;

  friend bool operator==(const GitRepository&, const GitRepository&) = default;
};

class RepositoryLocator {
 public:
  // A folder git refuses for its owner (another user's repository) is reported to `diagnostics`.
  explicit RepositoryLocator(std::shared_ptr<GitRunner> runner,
                             std::shared_ptr<diagnostics::DiagnosticRecording> diagnostics = nullptr);

  // Every failure of git to resolve the folder is `notARepository`.
  concurrency::Async<std::expected<GitRepository, GitFailure>> locate(std::string folder,
                                                                      concurrency::CancelToken token = {}) const;
  // Whether the repository's local or work-tree configuration defines a diff text conversion; every
  // doubt answers true, so such a command is never run.
  concurrency::Async<bool> hasLocalTextConversion(std::string folder, concurrency::CancelToken token = {}) const;

 private:
  static concurrency::Async<std::expected<GitRepository, GitFailure>> locating(RepositoryLocator self,
                                                                               std::string folder,
                                                                               concurrency::CancelToken token);
  static concurrency::Async<bool> askingTextConversion(RepositoryLocator self, std::string folder,
                                                       concurrency::CancelToken token);

  std::shared_ptr<GitRunner> runner_;
  std::shared_ptr<diagnostics::DiagnosticRecording> diagnostics_;
};

class OperationStateReader {
 public:
  // Answers whether anything (file or folder) exists at a path.
  using ExistenceTest = std::function<bool(const std::string& path)>;

  explicit OperationStateReader(ExistenceTest fileManager = {});

  // From git's marker files in the git directory; the first found decides.
  GitOperationState state(const GitRepository& repository) const;

 private:
  ExistenceTest fileManager_;
};

// The command every git reader builds for a read: no input, no optional locks.
GitCommand readingCommand(std::vector<std::string> arguments, std::string workingDirectory, std::int64_t outputLimit,
                          std::chrono::nanoseconds timeout, bool foldsUnicodeCase = false);

}  // namespace qv::git
