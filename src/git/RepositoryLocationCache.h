// Where git found a repository from a folder, remembered for as long as everything git's discovery reads
// on the way is unchanged, so a request need not start a git process only to learn it again.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "git/GitRepository.h"

namespace qv::git {

class RepositoryLocationCache {
 public:
  static constexpr std::size_t capacity = 256;

  // The repository git reported for the folder, when nothing it depends on has changed since; blocking.
  std::optional<GitRepository> lookup(const std::string& folder) const;
  // Keeps what git reported for the folder, but only for the plain layout: a ".git" folder at the top of
  // the work tree, both owned by this user, reached from the folder without crossing a file system.
  // Anything else is located by git every time, and so is a repository whose files changed since just
  // before git was asked (`asked`): git may have read them as they were before. Blocking.
  void remember(const std::string& folder, const GitRepository& repository,
                std::chrono::system_clock::time_point asked);

  // What the discovery depends on: each folder from the asked one up to the top (and that none of them
  // holds a ".git" or is a git directory itself), the ".git" folder, its configuration, HEAD, objects and
  // refs, and the files that would make it a linked work tree or give it a configuration of its own.
  struct Signature {
    struct Node {
      unsigned long device = 0;
      unsigned long inode = 0;
      long long size = -1;
      long long modified = 0;
      long long changed = 0;
      friend bool operator==(const Node&, const Node&) = default;
    };
    std::vector<Node> nodes;
    friend bool operator==(const Signature&, const Signature&) = default;
  };
  // None when the layout is not the plain one or a step cannot be read.
  static std::optional<Signature> observe(const std::string& folder, const GitRepository& repository);

 private:
  struct Entry {
    GitRepository repository;
    Signature signature;
  };
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace qv::git
