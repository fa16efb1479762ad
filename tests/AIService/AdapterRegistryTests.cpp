// Choosing an adapter by tier and foreign-process support, the fallback, and the installed-tool list.
#include "AIService/AdapterRegistry.h"

#include <gtest/gtest.h>

namespace qv::ai {
namespace {

using domain::SupportTier;

class ScriptedAdapter final : public AIToolAdapter {
 public:
  ScriptedAdapter(std::string id, std::string name, SupportTier tier, bool foreign, bool installed)
      : tool_{domain::AIToolID(std::move(id)),
              std::move(name),
              std::nullopt,
              {tier, false, false, true, false}},
        foreign_(foreign),
        installed_(installed) {}
  const domain::AITool& tool() const override { return tool_; }
  domain::AIToolCapabilities capabilities() const override { return tool_.capabilities; }
  bool readsForeignProcess() const override { return foreign_; }
  std::optional<ToolDetection> detect() const override {
    ++detections;
    if (!installed_) return std::nullopt;
    return ToolDetection{
        "/bin/" + tool_.id.rawValue,
        domain::AIToolVersion{"1." + std::to_string(static_cast<int>(tool_.capabilities.tier))}};
  }
  ProcessLaunchPlan launchPlan(const domain::WorkspacePath&, const std::string&,
                               const std::optional<PermissionEndpoint>&,
                               const std::optional<std::string>&) const override {
    return {};
  }
  ParsedOutput parse(const OutputFragment&, std::string_view, ParserState&) const override { return {}; }
  SessionInput encodeResponse(const std::string&, ParserState&) const override { return {}; }
  SessionInput encodeDecision(domain::ApprovalDecision, const PendingApproval&, ParserState&) const override {
    return {};
  }

  mutable int detections = 0;

 private:
  domain::AITool tool_;
  bool foreign_;
  bool installed_;
};

std::shared_ptr<ScriptedAdapter> make(std::string id, SupportTier tier, bool foreign = false,
                                      bool installed = true, std::string name = "") {
  if (name.empty()) name = id;
  return std::make_shared<ScriptedAdapter>(std::move(id), std::move(name), tier, foreign, installed);
}

TEST(AdapterRegistry, ChoosesByTierFlagAndListOrder) {
  auto firstProfile = make("a", SupportTier::profile);
  auto secondProfile = make("a", SupportTier::profile);
  auto native = make("b", SupportTier::native);
  auto genericForeign = make("b", SupportTier::generic, true);
  auto fallback = make("fallback", SupportTier::generic);
  AdapterRegistry registry(
      {make("a", SupportTier::generic), firstProfile, secondProfile, genericForeign, native},
      [&](const domain::AIToolID&) -> SharedAdapter { return fallback; });
  EXPECT_EQ(registry.adapter(domain::AIToolID("a"), false), firstProfile);
  EXPECT_EQ(registry.adapter(domain::AIToolID("b"), false), native);
  EXPECT_EQ(registry.adapter(domain::AIToolID("b"), true), genericForeign);
  EXPECT_EQ(registry.adapter(domain::AIToolID("a"), true), fallback);
  EXPECT_EQ(registry.adapter(domain::AIToolID("A"), false), fallback);
  registry.replaceAdapters({});
  EXPECT_EQ(registry.adapter(domain::AIToolID("b"), false), fallback);
  EXPECT_TRUE(registry.installedTools().empty());
}

TEST(AdapterRegistry, ListsEachInstalledToolOnceByItsHighestFindingAdapter) {
  auto nativeMissing = make("claude", SupportTier::native, false, false, "Claude");
  auto generic = make("claude", SupportTier::generic, false, true, "Claude");
  auto shadowed = make("tool10", SupportTier::generic, false, true, "Tool 10");
  auto profile = make("tool10", SupportTier::profile, false, true, "Tool 10");
  AdapterRegistry registry(
      {generic, nativeMissing, shadowed, profile, make("tool9", SupportTier::generic, false, true, "tool 9"),
       make("gone", SupportTier::native, false, false)},
      AdapterRegistry::genericFallback());
  auto tools = registry.installedTools();
  ASSERT_EQ(tools.size(), 3u);
  EXPECT_EQ(tools[0].displayName, "Claude");
  EXPECT_EQ(tools[0].capabilities.tier, SupportTier::generic);
  EXPECT_EQ(tools[1].displayName, "tool 9");
  EXPECT_EQ(tools[2].displayName, "Tool 10");
  EXPECT_EQ(tools[2].capabilities.tier, SupportTier::profile);
  EXPECT_EQ(tools[2].version, domain::AIToolVersion{"1.1"});
  // The profile adapter found it first: the generic one was never probed.
  EXPECT_EQ(shadowed->detections, 0);
}

TEST(AdapterRegistry, FallsBackToAScreenAdapterForAnyId) {
  AdapterRegistry registry({}, AdapterRegistry::genericFallback());
  auto adapter = registry.adapter(domain::AIToolID("newtool"), true);
  EXPECT_EQ(adapter->tool().id, domain::AIToolID("newtool"));
  EXPECT_EQ(adapter->tool().displayName, "newtool");
  const auto workspace = domain::WorkspacePath::root(domain::WorkspaceID(Uuid::random()));
  EXPECT_EQ(adapter->launchPlan(workspace, "", std::nullopt, std::nullopt).arguments,
            std::vector<std::string>{});
  EXPECT_EQ(adapter->launchPlan(workspace, "go", std::nullopt, std::nullopt).arguments,
            std::vector<std::string>{"go"});
}

}  // namespace
}  // namespace qv::ai
