// Free-text commit search: the text as (the start of) a commit id, a phrase of a message or part
// of an author, with the branches that contain the first matches.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Concurrency/Async.h"
#include "core/Enum.h"
#include "git/HistoryReader.h"

namespace qv::git {

QV_ENUM(CommitSearchScope, currentBranch, allBranches)

struct CommitMatch {
  ParsedCommit commit;
  // None when not looked up (the eleventh match and later).
  std::optional<std::vector<std::string>> branches;
  friend bool operator==(const CommitMatch&, const CommitMatch&) = default;
};

class CommitSearcher {
 public:
  // Matches beyond this many get no branch list.
  static constexpr std::size_t branchLookups = 10;

  CommitSearcher(std::shared_ptr<GitRunner> runner, HistoryReader history);

  concurrency::Async<std::expected<std::vector<CommitMatch>, GitFailure>> search(
      std::string query, CommitSearchScope scope, std::int64_t limit, std::string repository,
      concurrency::CancelToken token = {}) const;

  // 4 to 40 hexadecimal digits (full-width forms included).
  static bool looksLikeCommitID(std::string_view text);
  static std::vector<std::string> messageSearchArguments(const std::string& text, CommitSearchScope scope,
                                                         std::int64_t limit);
  static std::vector<std::string> authorSearchArguments(const std::string& text, CommitSearchScope scope,
                                                        std::int64_t limit);
  // Branch names from "branch --contains" output: refs/heads/ and refs/remotes/ removed, remote HEADs left out.
  static std::vector<std::string> branchNames(std::string_view output);

 private:
  static concurrency::Async<std::expected<std::vector<CommitMatch>, GitFailure>> searching(
      CommitSearcher self, std::string query, CommitSearchScope scope, std::int64_t limit, std::string repository,
      concurrency::CancelToken token);

  std::shared_ptr<GitRunner> runner_;
  HistoryReader history_;
};

}  // namespace qv::git
