// A repository's submodules with their recorded commit, their state and the address .gitmodules
// records for them.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Concurrency/Async.h"
#include "core/Enum.h"
#include "git/GitRepository.h"

namespace qv::git {

QV_ENUM(SubmoduleState, uninitialized, current, newCommits, conflicted)

struct ParsedSubmodule {
  std::string path;
  std::string name;
  std::optional<std::string> url;
  std::string commit;
  std::optional<std::string> describe;
  SubmoduleState state = SubmoduleState::current;
  friend bool operator==(const ParsedSubmodule&, const ParsedSubmodule&) = default;
};

class SubmoduleReader {
 public:
  explicit SubmoduleReader(std::shared_ptr<GitRunner> runner);

  concurrency::Async<std::expected<std::vector<ParsedSubmodule>, GitFailure>> submodules(
      GitRepository repository, concurrency::CancelToken token = {}) const;

  struct Recorded {
    // Every path .gitmodules names, with or without an address.
    std::set<std::string> paths;
    // Path to address, credentials removed.
    std::map<std::string, std::string> urls;
  };
  static Recorded parseGitmodules(std::span<const std::uint8_t> output);
  // One status line; a recorded path is matched whole before the line is split at spaces.
  static std::optional<ParsedSubmodule> parseStatusLine(std::string_view line, const std::set<std::string>& paths);

 private:
  static concurrency::Async<std::expected<std::vector<ParsedSubmodule>, GitFailure>> reading(
      SubmoduleReader self, GitRepository repository, concurrency::CancelToken token);

  std::shared_ptr<GitRunner> runner_;
};

}  // namespace qv::git
