// The adapter list: screen adapters by id with custom tools replacing built-in ones, profile adapters,
// the native adapters last, and how the registry then settles each id.
#include "AIService/ToolCatalog.h"

#include <gtest/gtest.h>

#include "AIService/AdapterRegistry.h"
#include "AIService/AdapterTestSupport.h"

namespace qv::ai {
namespace {

std::vector<std::string> ids(const std::vector<SharedAdapter>& adapters) {
  std::vector<std::string> list;
  for (const auto& adapter : adapters) list.push_back(adapter->tool().id.rawValue);
  return list;
}

class ResumeStore final : public ConversationStore {
 public:
  const std::string& tool() const override { return tool_; }
  KeyPrecision precision() const override { return KeyPrecision::byFolder; }
  std::optional<std::string> key(const ConversationProcess&,
                                 const platform::ProcessInspecting&) const override {
    return std::nullopt;
  }
  std::vector<std::string> continuation(const std::string& key) const override { return {"--resume", key}; }

 private:
  std::string tool_ = "gemini";
};

TEST(ToolCatalog, BuildsFifteenAdaptersByDefault) {
  auto adapters = ToolCatalog::adapters(builtInKnownTools(), {}, {});
  EXPECT_EQ(ids(adapters), (std::vector<std::string>{"agy", "aider", "amp", "claude", "codex", "crush",
                                                     "cursor-agent", "droid", "gemini", "goose", "grok",
                                                     "opencode", "qwen", "codex", "claude"}));
  EXPECT_EQ(adapters[13]->tool().displayName, "Codex");
  EXPECT_EQ(adapters[14]->approvals(), ApprovalTransport::bridged);
  EXPECT_EQ(adapters[4]->tool().displayName, "Codex CLI");
  EXPECT_EQ(adapters[1]->launchPlan(workspace, "fix", std::nullopt, std::nullopt).arguments,
            (std::vector<std::string>{"--message", "fix"}));
}

TEST(ToolCatalog, CustomToolsReplaceBuiltInOnesAndStoresMakeToolsResumable) {
  std::vector<std::shared_ptr<const ConversationStore>> stores{std::make_shared<ResumeStore>()};
  auto adapters =
      ToolCatalog::adapters(builtInKnownTools(),
                            {KnownTool{"aider", "My Aider", "/opt/aider", TaskDeliveryCase::positional{}},
                             KnownTool{"", "Nameless", "", TaskDeliveryCase::interactive{}}},
                            {}, stores);
  ASSERT_EQ(adapters.size(), 16u);
  EXPECT_EQ(adapters[0]->tool().displayName, "Nameless");
  EXPECT_EQ(adapters[2]->tool().displayName, "My Aider");
  EXPECT_EQ(adapters[2]->launchPlan(workspace, "fix", std::nullopt, std::nullopt),
            (ProcessLaunchPlan{"/opt/aider", {"fix"}, {{"TERM", "xterm-256color"}}, ToolChannel::terminal}));
  const auto& gemini = adapters[9];
  ASSERT_EQ(gemini->tool().id.rawValue, "gemini");
  EXPECT_TRUE(gemini->capabilities().resumableSessions);
  EXPECT_EQ(gemini->launchPlan(workspace, "t", std::nullopt, "k").arguments,
            (std::vector<std::string>{"--resume", "k"}));
  EXPECT_FALSE(adapters[3]->capabilities().resumableSessions);
}

TEST(ToolCatalog, TheRegistrySettlesEachIdByTier) {
  auto working = ToolProfile::read(R"({"formatVersion":1,"tool":"amp","detect":{"command":"amp"},)"
                                   R"("patterns":{"approval":[{"match":"Allow"}]}})");
  auto broken = ToolProfile::read(R"({"formatVersion":1,"tool":"goose","detect":{"command":"goose"},)"
                                  R"("patterns":{"approval":[{"match":"(["}]}})");
  ASSERT_TRUE(working && broken);
  AdapterRegistry registry(ToolCatalog::adapters(builtInKnownTools(), {}, {*working, *broken}),
                           AdapterRegistry::genericFallback());
  EXPECT_EQ(registry.adapter(domain::AIToolID("amp"), false)->capabilities().tier,
            domain::SupportTier::profile);
  EXPECT_EQ(registry.adapter(domain::AIToolID("goose"), false)->capabilities().tier,
            domain::SupportTier::generic);
  EXPECT_EQ(registry.adapter(domain::AIToolID("goose"), false)
                ->launchPlan(workspace, "x", std::nullopt, std::nullopt)
                .arguments,
            (std::vector<std::string>{"run", "x"}));
  EXPECT_EQ(registry.adapter(domain::AIToolID("claude"), false)->capabilities().tier,
            domain::SupportTier::native);
  EXPECT_EQ(registry.adapter(domain::AIToolID("claude"), true)->capabilities().tier,
            domain::SupportTier::generic);
}

}  // namespace
}  // namespace qv::ai
