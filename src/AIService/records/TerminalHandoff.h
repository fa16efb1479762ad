// Moving an AI session to a terminal on this computer: the values the session service lists and fills,
// the small shell script that continues the conversation there, and the writer that places the script
// in a private folder and hands it to the terminal opener.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Concurrency/Async.h"
#include "domain/Identifiers.h"

namespace qv::ai {

enum class TerminalHandoffObstacle { toolCannotContinue, conversationNotFound, ambiguous, folderUnknown };

// What the settings window shows for each obstacle.
std::string_view obstacleText(TerminalHandoffObstacle obstacle);
// Shown when a live tool did not exit for the hand-off.
inline constexpr std::string_view toolDidNotExitText =
    "The tool did not exit, so the conversation stayed in Quorvantel";

struct TerminalHandoffOption {
  domain::AISessionID id;
  std::string title;
  std::string toolDisplayName;
  bool isLive = false;
  std::optional<TerminalHandoffObstacle> obstacle;
  friend bool operator==(const TerminalHandoffOption&, const TerminalHandoffOption&) = default;
};

struct ContinuableInTerminal {
  domain::AISessionID id;
  std::string title;
  domain::AIToolID tool;
  std::string toolDisplayName;
  bool isLive = false;
  std::string directory;
  std::string key;
  friend bool operator==(const ContinuableInTerminal&, const ContinuableInTerminal&) = default;
};

struct TerminalHandoff {
  std::string directory;
  // A name looked up on the shell's PATH, or a path.
  std::string executable;
  std::vector<std::string> arguments;

  // "#!/bin/sh", a line that deletes the script, cd into the folder (exit 1 when it cannot), and exec of
  // the tool; every word single-quoted, so the shell receives it exactly.
  std::string script() const;
  friend bool operator==(const TerminalHandoff&, const TerminalHandoff&) = default;
};

// The word in single quotes, each "'" written as "'\''".
std::string shellQuoted(std::string_view word);

// Opens a script in a terminal window of this computer.
class TerminalOpening {
 public:
  virtual ~TerminalOpening() = default;
  virtual concurrency::Async<void> open(std::filesystem::path script) = 0;
};

class TerminalHandoffWriter {
 public:
  // `directory`: a folder only the user may enter; made with mode 0700 when missing, refused when it is
  // a link, another user's, or open to others.
  TerminalHandoffWriter(std::filesystem::path directory, std::shared_ptr<TerminalOpening> opener);

  // "quorvantel-handoff" in $XDG_RUNTIME_DIR, else in `fallbackParent` (a private folder of the agent's).
  static std::filesystem::path defaultDirectory(const std::filesystem::path& fallbackParent);

  // True once the script was written (new file, owner-only, executable) and handed to the opener.
  concurrency::Async<bool> open(TerminalHandoff handoff) const;
  // The writing step alone: the script's path, or none when it could not be written.
  std::optional<std::filesystem::path> write(const TerminalHandoff& handoff) const;

  const std::filesystem::path& directory() const { return directory_; }

 private:
  std::filesystem::path directory_;
  std::shared_ptr<TerminalOpening> opener_;
};

}  // namespace qv::ai
