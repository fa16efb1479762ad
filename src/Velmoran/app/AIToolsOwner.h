// The owner's AI tools from this computer: the tools the adapters find, the tools added by hand and the
// installed profiles, with the owner's actions on them (install or remove a profile, add a tool, clear
// the archive of finished sessions), each followed by a fresh adapter list.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "AIService/AIToolAdapter.h"
#include "AIService/KnownTool.h"
#include "AIService/ProfileLibrary.h"
#include "AIService/UserProfiles.h"
#include "AIService/records/TerminalHandoff.h"
#include "Concurrency/Async.h"
#include "domain/AITool.h"
#include "domain/Identifiers.h"

namespace qv::concurrency {
class BlockingIOExecutor;
}
namespace qv::ai {
class AdapterRegistry;
class CustomToolStore;
class SessionArchive;
}  // namespace qv::ai

namespace qv::app {

// The profile store's confirmation, built with the composition before any front end exists: it asks
// the front end the runtime hands it, and refuses while there is none.
class ProfileConfirmationRelay final : public ai::ProfileInstallConfirming {
 public:
  void answerWith(std::shared_ptr<ai::ProfileInstallConfirming> front);
  concurrency::Async<bool> confirmInstall(std::string name, std::string commandLine) override;

 private:
  std::mutex mutex_;
  std::shared_ptr<ai::ProfileInstallConfirming> front_;
};

struct AIToolParts {
  // The profiles that come with the program; none when it has none.
  std::optional<std::filesystem::path> builtInProfiles;
  std::shared_ptr<ai::UserProfiles> profiles;
  std::shared_ptr<ai::CustomToolStore> customTools;
  std::shared_ptr<ai::AdapterRegistry> adapters;
  std::shared_ptr<ai::SessionArchive> archive;
  // Where the tool search and the archive's file work run.
  std::shared_ptr<concurrency::BlockingIOExecutor> blocking;
  // Hands an AI session's conversation to a terminal window of this computer; true when it was handed
  // over. Empty: nothing can be handed over.
  std::function<concurrency::Async<bool>(domain::AISessionID)> continueInTerminal;
  // The sessions that could be handed over, with what keeps each from it; empty: none.
  std::function<concurrency::Async<std::vector<ai::TerminalHandoffOption>>()> handoffOptions;
};

class AIToolsOwner : public std::enable_shared_from_this<AIToolsOwner> {
 public:
  using Note = std::function<concurrency::Async<void>(std::string)>;

  static constexpr std::string_view installedNote = "an AI tool profile was installed";
  static constexpr std::string_view removedNote = "an AI tool profile was removed";
  static constexpr std::string_view clearedNote = "the archive of AI session transcripts was cleared";

  struct State {
    std::vector<domain::AITool> tools;
    std::vector<ai::KnownTool> customTools;
    ai::LoadedProfiles profiles;
    bool isSearching = false;
  };

  AIToolsOwner(AIToolParts parts, Note note);

  State state() const;

  // The owner's profiles and tools read again, the adapters rebuilt, then every adapter's tool looked for.
  concurrency::Async<void> refresh();
  concurrency::Async<void> rebuildAdapters();
  // The text to show: the installed profile's name, why the file was refused (one issue a line) or that it
  // could not be stored; none when the owner declined.
  concurrency::Async<std::optional<std::string>> installProfile(std::filesystem::path file);
  concurrency::Async<void> removeProfile(std::string tool);
  // A blank id changes nothing; an empty name or executable is the trimmed id.
  concurrency::Async<void> addCustomTool(std::string id, std::string displayName, std::string executable);
  // Every tool added by hand with this id; no note.
  concurrency::Async<void> removeCustomTool(std::string id);
  concurrency::Async<void> clearArchive();
  // False when the session's tool did not let go of it or nothing can be handed over.
  concurrency::Async<bool> continueInTerminal(domain::AISessionID session);
  concurrency::Async<std::vector<ai::TerminalHandoffOption>> handoffOptions();

  // The built-in catalogue with the owner's tools, then the built-in profiles followed by the owner's.
  static std::vector<ai::SharedAdapter> adapterList(const std::optional<std::filesystem::path>& builtInProfiles,
                                                    const std::vector<ai::KnownTool>& customTools,
                                                    const std::vector<ai::ToolProfile>& ownerProfiles);
  // The tool to add, none for a blank id.
  static std::optional<ai::KnownTool> customTool(std::string_view id, std::string displayName, std::string executable);
  static std::optional<std::string> installAnswer(
      const std::expected<ai::ToolProfile, ai::ProfileInstallError>& installed);

 private:
  concurrency::Async<void> noted(std::string_view text);

  AIToolParts parts_;
  Note note_;
  mutable std::mutex mutex_;
  State state_;
};

}  // namespace qv::app
