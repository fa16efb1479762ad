// Process snapshots over a scripted inspector, the folder rules, and the interface's defaults.
#include "AIService/ConversationStore.h"

#include <gtest/gtest.h>

namespace qv::ai {
namespace {

class ScriptedInspector final : public platform::ProcessInspecting {
 public:
  std::optional<std::string> directory;
  std::map<std::string, std::string> variables;
  mutable std::set<std::string> askedKeys;

  std::optional<std::string> workingDirectory(std::int32_t) const override { return directory; }
  std::vector<std::string> openFiles(std::int32_t) const override { return {"/f"}; }
  std::map<std::string, std::string> environment(std::int32_t,
                                                 const std::set<std::string>& keys) const override {
    askedKeys = keys;
    std::map<std::string, std::string> found;
    for (const auto& [name, value] : variables)
      if (keys.contains(name)) found[name] = value;
    return found;
  }
  std::vector<std::int32_t> descendants(std::int32_t) const override { return {12, 11}; }
};

class DefaultStore final : public ConversationStore {
 public:
  const std::string& tool() const override { return tool_; }
  KeyPrecision precision() const override { return KeyPrecision::exact; }
  std::optional<std::string> key(const ConversationProcess&,
                                 const platform::ProcessInspecting&) const override {
    return std::nullopt;
  }
  std::vector<std::string> continuation(const std::string& key) const override { return {"--resume", key}; }

 private:
  std::string tool_ = "t";
};

TEST(ConversationProcess, SnapshotsAProcessOnlyWithItsFolder) {
  ScriptedInspector inspector;
  inspector.variables = {
      {"HOME", "/home/u"}, {"CLAUDE_CONFIG_DIR", ""}, {"PATH", "/bin"}, {"CODEX_HOME", "/c"}};
  EXPECT_FALSE(ConversationProcess::inspect(10, inspector));
  inspector.directory = "/w";
  auto process = ConversationProcess::inspect(10, inspector);
  ASSERT_TRUE(process);
  EXPECT_EQ(process->tree, (std::vector<std::int32_t>{10, 12, 11}));
  EXPECT_EQ(process->directory, "/w");
  EXPECT_EQ(inspector.askedKeys, ConversationStores::environmentKeys());
  EXPECT_EQ(process->folder("CLAUDE_CONFIG_DIR", ".claude"), "/home/u/.claude");
  EXPECT_EQ(process->folder("CODEX_HOME", ".codex"), "/c");
  EXPECT_EQ(process->folder("XDG_DATA_HOME", ".local/share"), "/home/u/.local/share");

  ConversationProcess homeless{1, {1}, "/", {}};
  const char* own = std::getenv("HOME");
  EXPECT_EQ(homeless.home(), std::filesystem::path(own ? own : ""));
}

TEST(ConversationStore, DefaultsKnowNothing) {
  DefaultStore store;
  ConversationProcess process{1, {1}, "/", {}};
  EXPECT_EQ(store.activity(process), domain::ToolActivity::unknown);
  EXPECT_FALSE(store.waiting(process));
  EXPECT_TRUE(store.newConversationCommands().empty());
}

}  // namespace
}  // namespace qv::ai
