// The remembered locations and the file-system signature that keeps each one honest.
#include "git/RepositoryLocationCache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/posix/SystemCalls.h"

namespace qv::git {

namespace posix = platform::posix;
using Node = RepositoryLocationCache::Signature::Node;

namespace {

// A missing entry's node.
constexpr Node absentNode{0, 0, -2, 0, 0};

long long nanoseconds(const timespec& time) {
  return static_cast<long long>(time.tv_sec) * 1'000'000'000LL + time.tv_nsec;
}

// Where it is and which one it is: for folders whose contents do not matter.
Node identity(const posix::FileStatus& status) {
  return Node{static_cast<unsigned long>(status.st_dev), static_cast<unsigned long>(status.st_ino), -1, 0, 0};
}

Node contents(const posix::FileStatus& status) {
  return Node{static_cast<unsigned long>(status.st_dev), static_cast<unsigned long>(status.st_ino),
              static_cast<long long>(status.st_size), nanoseconds(status.st_mtim), nanoseconds(status.st_ctim)};
}

bool isAbsent(const std::string& path) {
  auto status = posix::lstat(path);
  return !status && status.error().code == ENOENT;
}

// The entry's node with its contents' stamps; the absent node when there is none; nothing when it cannot
// be read.
std::optional<Node> entry(const std::string& path) {
  auto status = posix::lstat(path);
  if (!status) {
    if (status.error().code == ENOENT) return absentNode;
    return std::nullopt;
  }
  return contents(*status);
}

}  // namespace

std::optional<RepositoryLocationCache::Signature> RepositoryLocationCache::observe(const std::string& folder,
                                                                                   const GitRepository& repository) {
  // The user git takes for the owner check; an administrator may stand for another user through
  // SUDO_UID, which is left to git.
  const uid_t user = ::geteuid();
  if (user == 0 && std::getenv("SUDO_UID") != nullptr) return std::nullopt;
  const std::string& root = repository.root;
  if (root.empty() || root == "/" || repository.gitDirectory != root + "/.git") return std::nullopt;
  // git starts where the folder really is.
  char resolved[PATH_MAX];
  if (::realpath(folder.c_str(), resolved) == nullptr) return std::nullopt;
  std::string place = resolved;
  if (place != root && !(place.starts_with(root) && place[root.size()] == '/')) return std::nullopt;

  Signature signature;
  std::optional<dev_t> device;
  for (;;) {
    auto status = posix::lstat(place);
    if (!status || !S_ISDIR(status->st_mode)) return std::nullopt;
    // git stops at a file-system boundary.
    if (device && status->st_dev != *device) return std::nullopt;
    device = status->st_dev;
    signature.nodes.push_back(identity(*status));
    if (place == root) {
      // git refuses a work tree of another user.
      if (status->st_uid != user) return std::nullopt;
      break;
    }
    // Neither a repository of its own nor a git directory in between.
    if (!isAbsent(place + "/.git") || !isAbsent(place + "/HEAD")) return std::nullopt;
    place.erase(place.rfind('/'));
    if (place.size() < root.size()) return std::nullopt;
  }

  const std::string& gitDirectory = repository.gitDirectory;
  auto git = posix::lstat(gitDirectory);
  if (!git || !S_ISDIR(git->st_mode) || git->st_uid != user) return std::nullopt;
  signature.nodes.push_back(identity(*git));
  for (const char* name : {"objects", "refs"}) {
    auto status = posix::lstat(gitDirectory + "/" + name);
    if (!status || !S_ISDIR(status->st_mode)) return std::nullopt;
    signature.nodes.push_back(identity(*status));
  }
  // A linked work tree's git directory names its common one.
  if (!isAbsent(gitDirectory + "/commondir")) return std::nullopt;
  // The configuration (a work tree elsewhere, a bare repository), HEAD, and the work tree's own settings.
  for (const char* name : {"config", "HEAD", "config.worktree"}) {
    auto node = entry(gitDirectory + "/" + name);
    if (!node) return std::nullopt;
    signature.nodes.push_back(*node);
  }
  return signature;
}

std::optional<GitRepository> RepositoryLocationCache::lookup(const std::string& folder) const {
  std::optional<Entry> remembered;
  {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(folder);
    if (found == entries_.end()) return std::nullopt;
    remembered = found->second;
  }
  auto now = observe(folder, remembered->repository);
  if (!now || *now != remembered->signature) return std::nullopt;
  return remembered->repository;
}

void RepositoryLocationCache::remember(const std::string& folder, const GitRepository& repository,
                                       std::chrono::system_clock::time_point asked) {
  auto signature = observe(folder, repository);
  // A file changed since a moment before git was asked (file times lag the clock by a tick) may have
  // been read in its earlier state: its answer is not kept.
  const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         (asked - std::chrono::seconds(1)).time_since_epoch())
                         .count();
  const bool settled = signature && std::all_of(signature->nodes.begin(), signature->nodes.end(),
                                                [since](const Node& node) { return node.changed < since; });
  std::lock_guard lock(mutex_);
  if (!settled) {
    entries_.erase(folder);
    return;
  }
  if (entries_.size() >= capacity && !entries_.contains(folder)) entries_.clear();
  entries_.insert_or_assign(folder, Entry{repository, std::move(*signature)});
}

}  // namespace qv::git
