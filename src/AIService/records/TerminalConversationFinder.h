// AI tools the user runs in terminals of this computer outside the agent: which known tool each is,
// the conversation it works on, the shared folder it works in and the program hosting its terminal;
// and stopping one so that an AI session of the agent can continue its conversation.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AIService/KnownTool.h"
#include "AIService/records/ConversationLocator.h"
#include "Concurrency/Async.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "domain/Identifiers.h"
#include "domain/TranscriptEntry.h"

namespace qv::ai {

// A shared workspace and a folder inside it, relative to its root (empty for the root).
struct WorkspaceFolder {
  domain::WorkspaceID workspace;
  std::string folder;
  friend bool operator==(const WorkspaceFolder&, const WorkspaceFolder&) = default;
};

class WorkspaceFolderLocating {
 public:
  virtual ~WorkspaceFolderLocating() = default;
  // The shared workspace holding the folder, if any.
  virtual concurrency::Async<std::optional<WorkspaceFolder>> folder(std::string directory) = 0;
};

struct FoundConversation {
  domain::TerminalProcessID id;
  KnownTool tool;
  ConversationProcess process;
  WorkspaceFolder place;
  std::string key;
  std::optional<std::string> host;
  domain::ToolActivity activity = domain::ToolActivity::unknown;
  friend bool operator==(const FoundConversation&, const FoundConversation&) = default;
};

// The known tool a command line runs: the first of `tools` whose id or executable name is one of the
// first two words, each reduced to its last path component without extension, in lower case (so that
// "node /…/gemini" is gemini).
std::optional<KnownTool> knownTool(const std::vector<std::string>& commandLine, const std::vector<KnownTool>& tools);

class TerminalConversationFinder {
 public:
  using Signal = std::function<bool(std::int32_t group, int signal)>;

  struct Scanned {
    KnownTool tool;
    platform::RunningProcess running;
    ConversationProcess process;
    std::optional<std::string> host;
  };

  struct Setup {
    std::shared_ptr<const platform::ProcessInspecting> inspector;
    std::shared_ptr<const platform::RunningProcessListing> listing;
    std::vector<std::shared_ptr<const ConversationStore>> stores;
    std::shared_ptr<WorkspaceFolderLocating> folders;
    std::vector<KnownTool> knownTools;
    std::int32_t agent = 0;
    std::uint32_t user = 0;
    std::shared_ptr<concurrency::BlockingIOExecutor> executor;
    // Sends the signal to the process group; true when sent. killpg when empty.
    Signal signal;
    std::chrono::milliseconds stopWaiting{5000};
  };

  explicit TerminalConversationFinder(Setup setup);

  // The tools running now; empty when a scan could not run.
  concurrency::Async<std::vector<FoundConversation>> find() const;
  // SIGTERM to the tool's process group, then waits until the process is gone (at most `waiting`, or
  // `stopWaiting`); true when it is gone. Nothing stronger is ever sent.
  concurrency::Async<bool> stop(FoundConversation conversation, std::optional<std::chrono::milliseconds> waiting,
                                std::chrono::milliseconds checkEvery) const;

  // The blocking steps.
  std::vector<Scanned> scan(const std::vector<KnownTool>& tools) const;
  std::vector<FoundConversation> conversations(const std::vector<Scanned>& scanned,
                                               const std::map<std::string, WorkspaceFolder>& folders) const;

  // The program hosting a terminal: the first ancestor, nearest first, that is not a shell or a
  // launcher (tmux, a terminal emulator, sshd); none when there is none.
  std::optional<std::string> host(const std::vector<std::int32_t>& ancestors) const;

  const ConversationLocator& locator() const { return locator_; }

 private:
  bool isGone(std::int32_t pid) const;

  Setup setup_;
  ConversationLocator locator_;
};

}  // namespace qv::ai
