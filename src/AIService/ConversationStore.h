// What the agent knows of where one AI tool keeps its conversations: the key of a live process's
// conversation, how sure it is, how to continue it, and the tool's own word on what it waits for.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/Time.h"
#include "domain/TranscriptEntry.h"
#include "platform/processes/ProcessInspector.h"

namespace qv::ai {

// `exact`: tied to the process itself (a file named after its pid, a file it holds open, a record that
// lists its pid). `byFolder`: the newest conversation of its folder, shared by every process there.
enum class KeyPrecision { exact, byFolder };

struct ToolWaiting {
  std::optional<std::string> what;
  std::optional<qv::Timestamp> since;

  friend bool operator==(const ToolWaiting&, const ToolWaiting&) = default;
};

// A snapshot of one live tool process.
struct ConversationProcess {
  std::int32_t pid = 0;
  // The pid first, then its descendants in the inspector's order.
  std::vector<std::int32_t> tree;
  std::string directory;
  // Those of the environment keys the process has set.
  std::map<std::string, std::string> environment;

  // None when the process's working directory cannot be read.
  static std::optional<ConversationProcess> inspect(std::int32_t pid,
                                                    const platform::ProcessInspecting& inspector);
  // The process's HOME when set and not empty, else the agent's own home folder.
  std::filesystem::path home() const;
  // The variable's value when set and not empty, taken as it is; else `fallback` under the home folder.
  std::filesystem::path folder(const std::string& variable, const std::string& fallback) const;

  friend bool operator==(const ConversationProcess&, const ConversationProcess&) = default;
};

namespace ConversationStores {
// The environment variables read from a tool process.
const std::set<std::string>& environmentKeys();
}  // namespace ConversationStores

// Every operation reads the file system afresh, blocks, and answers nothing found on any failure.
class ConversationStore {
 public:
  virtual ~ConversationStore();

  virtual const std::string& tool() const = 0;
  virtual KeyPrecision precision() const = 0;
  // Never the empty string.
  virtual std::optional<std::string> key(const ConversationProcess& process,
                                         const platform::ProcessInspecting& inspector) const = 0;
  // Two arguments: a flag or subcommand word, then the key.
  virtual std::vector<std::string> continuation(const std::string& key) const = 0;
  virtual domain::ToolActivity activity(const ConversationProcess& process) const;
  virtual std::optional<ToolWaiting> waiting(const ConversationProcess& process) const;
  // Lower-case slash commands after which the tool goes on in a new conversation.
  virtual const std::set<std::string>& newConversationCommands() const;
};

}  // namespace qv::ai
