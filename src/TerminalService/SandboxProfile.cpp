// Sandbox rules, their order, and the bubblewrap command line.
#include "TerminalService/SandboxProfile.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "TerminalService/holder/HolderLink.h"
#include "core/Text.h"

namespace qv::terminal {

namespace fs = std::filesystem;

namespace {

std::size_t componentCount(std::string_view path) {
  std::size_t count = 0;
  bool inComponent = false;
  for (const char character : path) {
    if (character == '/') {
      inComponent = false;
    } else if (!inComponent) {
      inComponent = true;
      ++count;
    }
  }
  return count;
}

bool precedes(const SandboxProfile::Rule& a, const SandboxProfile::Rule& b) {
  const auto countA = componentCount(a.path);
  const auto countB = componentCount(b.path);
  if (countA != countB) return countA < countB;
  return qv::text::nfc(a.path) < qv::text::nfc(b.path);
}

// The nearest existing folder at or above the path, for a read-only path that does not exist yet.
std::string existingAncestor(const std::string& path) {
  fs::path candidate(path);
  std::error_code ignored;
  while (!fs::exists(candidate, ignored) && candidate.has_parent_path() && candidate != candidate.parent_path()) {
    candidate = candidate.parent_path();
  }
  return candidate.string();
}

}  // namespace

std::string SandboxProfile::normalize(std::string_view path) {
  const std::string text(path);
  char resolved[PATH_MAX];
  if (::realpath(text.c_str(), resolved) != nullptr) return resolved;
  const fs::path asPath(text);
  fs::path parent = asPath.parent_path();
  if (asPath.filename().empty()) parent = asPath.parent_path().parent_path();
  if (parent.empty() || parent == asPath || parent == "/") return text;
  const std::string base = normalize(parent.string());
  std::string last = asPath.filename().empty() ? asPath.parent_path().filename().string() : asPath.filename().string();
  return base.ends_with('/') ? base + last : base + "/" + last;
}

SandboxProfile::SandboxProfile(const std::vector<std::string>& readable, const std::vector<std::string>& writable) {
  for (const auto& path : readable) rules.push_back({normalize(path), false});
  for (const auto& path : writable) rules.push_back({normalize(path), true});
  std::stable_sort(rules.begin(), rules.end(), precedes);
}

bool SandboxProfile::isUnrestricted() const {
  return std::ranges::all_of(rules, [](const Rule& rule) { return rule.isWritable; });
}

std::vector<std::string> SandboxProfile::readablePaths() const {
  std::vector<std::string> paths;
  for (const auto& rule : rules) {
    if (!rule.isWritable) paths.push_back(rule.path);
  }
  return paths;
}

std::vector<std::string> SandboxProfile::writablePaths() const {
  std::vector<std::string> paths;
  for (const auto& rule : rules) {
    if (rule.isWritable) paths.push_back(rule.path);
  }
  return paths;
}

std::vector<std::string> SandboxProfile::launch(std::string_view shell, const HostFolders& host,
                                                std::string_view tool) const {
  std::vector<std::string> arguments{fs::path(tool).filename().string(), "--unshare-user", "--disable-userns",
                                     "--dev-bind", "/", "/"};
  for (const auto& rule : rules) {
    if (rule.isWritable) {
      std::error_code ignored;
      // A writable folder that does not exist yet cannot be mounted; nothing below it to allow.
      if (!fs::exists(rule.path, ignored)) continue;
      arguments.insert(arguments.end(), {"--bind", rule.path, rule.path});
    } else {
      const std::string target = existingAncestor(rule.path);
      arguments.insert(arguments.end(), {"--ro-bind", target, target});
    }
  }
  std::error_code ignored;
  // Last, so that no writable rule reopens them; a folder not made yet has nothing to protect.
  if (host.dataFolder && fs::exists(*host.dataFolder, ignored)) {
    arguments.insert(arguments.end(), {"--ro-bind", host.dataFolder->string(), host.dataFolder->string()});
  }
  if (host.holderSocketFolder) {
    if (fs::is_directory(*host.holderSocketFolder, ignored)) {
      arguments.insert(arguments.end(), {"--tmpfs", host.holderSocketFolder->string()});
    }
    // The socket itself may live in the private fallback folder: that one is hidden as well, made now if
    // need be, so that no sandboxed process can reach the holder or bind its socket first.
    const fs::path socketFolder =
        SessionHolderPaths::folderOf(SessionHolderPaths::socket(*host.holderSocketFolder));
    if (socketFolder != *host.holderSocketFolder && SessionHolderPaths::preparePrivateFolder(socketFolder)) {
      arguments.insert(arguments.end(), {"--tmpfs", socketFolder.string()});
    }
  }
  arguments.insert(arguments.end(), {"--", std::string(shell), "-l"});
  return arguments;
}

}  // namespace qv::terminal
