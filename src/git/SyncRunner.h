// Fetch, pull and push with a remote, following git's progress lines, with authentication failures
// and remote rejections told apart.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Concurrency/Async.h"
#include "domain/GitStatus.h"
#include "git/GitRepository.h"

namespace qv::git {

using domain::SyncOperation;
using domain::SyncPhase;

class SyncRunner {
 public:
  struct SyncOutcome {
    // For a push: "source:destination" of every reference it created or moved.
    std::vector<std::string> updatedReferences;
    friend bool operator==(const SyncOutcome&, const SyncOutcome&) = default;
  };
  struct Progress {
    SyncPhase phase = SyncPhase::connecting;
    std::optional<std::int64_t> completed;
    std::optional<std::int64_t> total;
    friend bool operator==(const Progress&, const Progress&) = default;
  };
  // Called on the thread that reads git's output; must not block.
  using ProgressHandler = std::function<void(Progress)>;

  explicit SyncRunner(std::shared_ptr<GitRunner> runner);

  concurrency::Async<std::expected<SyncOutcome, GitFailure>> run(SyncOperation operation, GitRepository repository,
                                                                 ProgressHandler progress,
                                                                 concurrency::CancelToken token = {}) const;

  static std::vector<std::string> arguments(const SyncOperation& operation);
  static std::optional<Progress> parseProgress(std::string_view line);
  static bool isAuthenticationFailure(std::string_view text);
  static bool isMergeConflict(std::string_view text, SyncOperation::Kind kind);
  static std::optional<RemoteRejectionCode> rejectionCode(std::string_view text);
  static std::vector<std::string> updatedReferences(std::string_view porcelain);
  // git's refusal of a transport outside the allowed protocols (a local path, file:// or ext::).
  static bool isRefusedTransport(std::string_view text);
  // Whether `name` is one of the remotes `git remote` lists for the repository.
  static concurrency::Async<std::expected<bool, GitFailure>> isConfiguredRemote(std::shared_ptr<GitRunner> runner,
                                                                               std::string name, std::string root,
                                                                               concurrency::CancelToken token = {});

 private:
  std::shared_ptr<GitRunner> runner_;
};

}  // namespace qv::git
