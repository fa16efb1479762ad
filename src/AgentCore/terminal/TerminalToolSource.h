// The bridge between AI sessions and the agent's own terminals: the programs running in terminals'
// foregrounds offered for adoption, terminals opened to run a tool's command line, and replies typed
// into them once their output has settled.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "AIService/AdoptedTool.h"

namespace qv::terminal {
class TerminalSessions;
}

namespace qv::agent {

// Keeps no state of its own: links, sessions and foregrounds all live in the terminal registry. Nothing
// here fails loudly; every failure is an empty list, no id or false.
class TerminalToolSource final : public ai::AdoptableToolSource, public ai::TerminalSessionOpening {
 public:
  struct Timing {
    // How long a reply waits for the terminal's output to settle, how often it looks, and how long the
    // output must have been quiet.
    std::chrono::milliseconds replyWindow{20000};
    std::chrono::milliseconds replyPoll{200};
    std::chrono::milliseconds quietFor{1500};
    // How long a tool that has drawn nothing since it started counts as still starting.
    std::chrono::milliseconds startupGrace{10000};
    // Between the tool's drawing of the typed text and the Return that submits it.
    std::chrono::milliseconds submitPause{150};
    std::chrono::milliseconds foregroundPoll{50};
  };
  // Further members of a foreground group offered beside its leader.
  static constexpr std::int64_t groupMemberLimit = 8;

  explicit TerminalToolSource(std::shared_ptr<terminal::TerminalSessions> terminals);
  TerminalToolSource(std::shared_ptr<terminal::TerminalSessions> terminals, Timing timing);

  // Per terminal whose foreground is not its shell: the group's leader with the terminal's command words,
  // then up to eight further members (lowest ids first) with their own arguments.
  concurrency::Async<std::vector<ai::AdoptedTool>> adoptable() override;
  concurrency::Async<void> link(domain::AISessionID session, std::int32_t processID,
                                domain::TerminalSessionID terminal) override;

  // Opens an 80 by 24 terminal in the folder (empty: the workspace's root) and types the command line,
  // each word single-quoted; a terminal whose line could not be typed is closed again.
  concurrency::Async<std::optional<domain::TerminalSessionID>> open(domain::WorkspaceID workspace, std::string folder,
                                                                    std::vector<std::string> command) override;
  // Any word of the foreground command counts, by its last path component in lower case, so a script
  // run by an interpreter is found too.
  concurrency::Async<bool> waitForForeground(domain::TerminalSessionID terminal, std::string executable,
                                             std::chrono::milliseconds timeout) override;
  concurrency::Async<void> close(domain::TerminalSessionID terminal) override;
  // Waits until the terminal's output has been quiet, and the tool has drawn on it since it started (or
  // has been starting for the grace), then types the text (pasted in brackets when it spans lines) and
  // Return, each only while a program other than the shell still holds the terminal's
  // foreground: a tool that has exited never hands a device's text to the shell.
  concurrency::Async<bool> submit(std::string text, domain::TerminalSessionID terminal) override;

  // The command line typed to start a tool: each word in single quotes, joined by spaces, ending in a
  // line feed.
  static std::string commandLine(const std::vector<std::string>& words);
  // A device's text as it may be typed: every control character but line feed and tab removed (C0, DEL
  // and C1, so no escape sequence can end a bracketed paste or drive the terminal), invalid UTF-8 kept
  // as it is.
  static std::string typeable(std::string_view text);
  // The bytes typed for a reply: the text as it is on one line, in bracketed-paste form over several.
  static std::string pasted(std::string_view text);
  // The last path component in lower case.
  static std::string commandName(std::string_view word);

 private:
  std::shared_ptr<terminal::TerminalSessions> terminals_;
  Timing timing_;
};

}  // namespace qv::agent
