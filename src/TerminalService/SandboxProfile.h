// The write restrictions of a terminal opened in a workspace with read-only parts, and the command line
// that starts a login shell under them in a bubblewrap sandbox: everything is reachable and readable,
// writes below a read-only path fail unless a writable path nested inside allows them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::terminal {

struct SandboxProfile {
  struct Rule {
    std::string path;
    bool isWritable = false;
    friend bool operator==(const Rule&, const Rule&) = default;
  };
  // Folders of the agent itself that no sandboxed shell may change or reach: the data folder is read-only
  // inside, the holder's folder and the folder its socket lies in are hidden.
  struct HostFolders {
    std::optional<std::filesystem::path> dataFolder;
    std::optional<std::filesystem::path> holderSocketFolder;
  };

  static constexpr std::string_view executable = "/usr/bin/bwrap";

  std::vector<Rule> rules;

  SandboxProfile() = default;
  SandboxProfile(const std::vector<std::string>& readable, const std::vector<std::string>& writable);

  // No rules, or only writable ones: no sandbox is needed.
  bool isUnrestricted() const;
  std::vector<std::string> readablePaths() const;
  std::vector<std::string> writablePaths() const;
  // The sandbox tool's argument vector (argument zero included) that runs `shell -l` under the rules.
  std::vector<std::string> launch(std::string_view shell, const HostFolders& host = {},
                                  std::string_view tool = executable) const;
  // The path with symbolic links resolved; a path not existing yet is resolved through its nearest
  // existing ancestor.
  static std::string normalize(std::string_view path);
  // Whether the sandbox tool runs here: probed once per tool path (an unprivileged user namespace
  // may be refused by the system).
  static bool isAvailable(std::string_view tool = executable);

  friend bool operator==(const SandboxProfile&, const SandboxProfile&) = default;
};

}  // namespace qv::terminal
