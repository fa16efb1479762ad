// Finds the repositories of a workspace folder without running git: a breadth-first walk to a fixed
// depth that recognises a folder by its ".git" entry and reads the branch from HEAD.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Concurrency/BlockingIOExecutor.h"

namespace qv::git {

// The file-system access of the walk. The default is the POSIX one: hidden entries are those whose
// name begins with ".", and symbolic links are reported as such, never followed in listings.
class DiscoveryFileManager {
 public:
  struct Entry {
    std::string name;
    bool isDirectory = false;
    bool isSymbolicLink = false;
  };
  virtual ~DiscoveryFileManager() = default;
  // None when nothing is there; otherwise whether it is a folder (links followed).
  virtual std::optional<bool> isFolder(const std::string& path) const = 0;
  virtual std::optional<std::string> readText(const std::string& path) const = 0;
  // The folder's entries without hidden ones; none when it cannot be listed. An entry whose kind
  // cannot be read is left out.
  virtual std::optional<std::vector<Entry>> visibleEntries(const std::string& folder) const = 0;

  static std::shared_ptr<const DiscoveryFileManager> posix();
};

struct DiscoveredRepository {
  // The folder that holds the ".git" entry.
  std::string root;
  // Folder names from the walk's start down to `root`.
  std::vector<std::string> relativeComponents;
  std::optional<std::string> branch;

  std::string name() const;
  friend bool operator==(const DiscoveredRepository&, const DiscoveredRepository&) = default;
};

class RepositoryDiscovery {
 public:
  struct Limits {
    std::int64_t maximumDepth = 4;
    std::set<std::string> excludedNames;
    static Limits standard();
    friend bool operator==(const Limits&, const Limits&) = default;
  };
  struct Head {
    // The branch, or the whole reference outside refs/heads/; none when detached or unreadable.
    std::optional<std::string> name;
    friend bool operator==(const Head&, const Head&) = default;
  };
  struct Enclosing {
    std::string root;
    Head head;
    friend bool operator==(const Enclosing&, const Enclosing&) = default;
  };

  RepositoryDiscovery(Limits limits, std::shared_ptr<concurrency::BlockingIOExecutor> executor,
                      std::shared_ptr<const DiscoveryFileManager> fileManager = DiscoveryFileManager::posix());

  // Never fails: an executor that refuses the walk gives an empty list.
  concurrency::Async<std::vector<DiscoveredRepository>> repositories(std::string folder,
                                                                     concurrency::CancelToken token = {}) const;
  // The nearest folder at or above `path` with a ".git" entry.
  static std::optional<Enclosing> enclosing(const std::string& path, const DiscoveryFileManager& fileManager);

  static std::vector<DiscoveredRepository> walk(const std::string& start, const Limits& limits,
                                                const DiscoveryFileManager& fileManager);
  static std::optional<std::string> gitDirectory(const std::string& folder, const DiscoveryFileManager& fileManager);
  static std::vector<std::string> subfolders(const std::string& folder, const std::set<std::string>& excluding,
                                             const DiscoveryFileManager& fileManager);
  static Head branch(const std::string& gitDirectory, const DiscoveryFileManager& fileManager);

 private:
  static concurrency::Async<std::vector<DiscoveredRepository>> walking(RepositoryDiscovery self, std::string folder,
                                                                       concurrency::CancelToken token);

  Limits limits_;
  std::shared_ptr<concurrency::BlockingIOExecutor> executor_;
  std::shared_ptr<const DiscoveryFileManager> fileManager_;
};

}  // namespace qv::git
