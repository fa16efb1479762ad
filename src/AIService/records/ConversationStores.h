// The conversation stores of the seven tools whose conversations the agent can find: where each tool
// keeps them, how a live process's conversation is told apart, and how the tool continues one.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "AIService/ConversationStore.h"

namespace qv::ai {

// One store per tool; `tool` and `precision` are fixed, the rest reads the file system afresh.
class FixedConversationStore : public ConversationStore {
 public:
  FixedConversationStore(std::string tool, KeyPrecision precision, std::string continuationWord);
  const std::string& tool() const override { return tool_; }
  KeyPrecision precision() const override { return precision_; }
  std::vector<std::string> continuation(const std::string& key) const override { return {continuationWord_, key}; }

 private:
  std::string tool_;
  KeyPrecision precision_;
  std::string continuationWord_;
};

// "<config>/sessions/<pid>.json", written by the tool for each of its processes.
class ClaudeConversations final : public FixedConversationStore {
 public:
  ClaudeConversations();
  std::optional<std::string> key(const ConversationProcess& process,
                                 const platform::ProcessInspecting& inspector) const override;
  domain::ToolActivity activity(const ConversationProcess& process) const override;
  std::optional<ToolWaiting> waiting(const ConversationProcess& process) const override;
  // The first session file of the tree that is an object with a string "sessionId".
  static std::optional<nlohmann::json> sessionRecord(const ConversationProcess& process);
};

// The rollout file a process of the tree holds open, else the one of the app-server daemon that
// records the process's folder; never a subagent's.
class CodexConversations final : public FixedConversationStore {
 public:
  CodexConversations();
  std::optional<std::string> key(const ConversationProcess& process,
                                 const platform::ProcessInspecting& inspector) const override;
  const std::set<std::string>& newConversationCommands() const override;

  static std::optional<std::string> rolloutKey(const std::string& path);
  static bool isSubagentRollout(const std::filesystem::path& path);
  static std::optional<std::string> rolloutDirectory(const std::filesystem::path& path);
  static std::optional<std::string> daemonKey(const ConversationProcess& process,
                                              const platform::ProcessInspecting& inspector);
};

// A "*.runtime.json" of a project's chats folder that names a process of the tree.
class QwenConversations final : public FixedConversationStore {
 public:
  QwenConversations();
  std::optional<std::string> key(const ConversationProcess& process,
                                 const platform::ProcessInspecting& inspector) const override;
};

// The newest session file of the project that "projects.json" maps the process's folder to.
class GeminiConversations final : public FixedConversationStore {
 public:
  GeminiConversations();
  std::optional<std::string> key(const ConversationProcess& process,
                                 const platform::ProcessInspecting& inspector) const override;
};

// The newest top-level, unarchived conversation of the process's folder in the tool's database.
class OpenCodeConversations final : public FixedConversationStore {
 public:
  OpenCodeConversations();
  std::optional<std::string> key(const ConversationProcess& process,
                                 const platform::ProcessInspecting& inspector) const override;
  const std::set<std::string>& newConversationCommands() const override;
  static std::filesystem::path database(const ConversationProcess& process);
};

// The conversation of the tree opened last, from "active_sessions.json".
class GrokConversations final : public FixedConversationStore {
 public:
  GrokConversations();
  std::optional<std::string> key(const ConversationProcess& process,
                                 const platform::ProcessInspecting& inspector) const override;
  const std::set<std::string>& newConversationCommands() const override;
};

// The presence lock ".../antigravity-cli/presence/<uuid>.lock" a process of the tree holds open.
class AgyConversations final : public FixedConversationStore {
 public:
  AgyConversations();
  std::optional<std::string> key(const ConversationProcess& process,
                                 const platform::ProcessInspecting& inspector) const override;
};

namespace ConversationStores {
// Claude, Codex, Qwen, Gemini, OpenCode, Grok, Agy.
const std::vector<std::shared_ptr<const ConversationStore>>& known();
}  // namespace ConversationStores

// The JSON object on the first line of a file, reading at most `limit` bytes; none when it is not one.
std::optional<nlohmann::json> readFirstJSONLine(const std::filesystem::path& file, std::size_t limit);

}  // namespace qv::ai
