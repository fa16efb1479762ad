// Workspace payloads: their JSON forms, export permission fallback, absolute paths and domain conversions.
#include <gtest/gtest.h>

#include <limits>

#include "ContractTestSupport.h"
#include "contracts/WorkspaceContracts.h"

namespace qv::contracts {
namespace {

using testing::fromJson;
using testing::jsonText;

const qv::Uuid workspaceUuid = testing::uuid("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");

domain::Workspace domainWorkspace(bool allowsExport, std::vector<domain::AccessRule> rules = {}) {
  return domain::Workspace{domain::WorkspaceID{workspaceUuid}, "Projects",
                           domain::AccessPolicy::build(domain::AccessMode::readWrite, rules), allowsExport};
}

TEST(WorkspaceContracts, DomainWorkspaceWithoutRulesOrExportLimits) {
  const auto dto = toDTO(domainWorkspace(true), true, "/Users/dev/Projects");
  EXPECT_EQ(jsonText(dto), testing::golden("workspace", "WorkspaceDTO.available"));
  EXPECT_EQ(fromJson<WorkspaceDTO>(jsonText(dto)), dto);
}

TEST(WorkspaceContracts, RulesAndForbiddenExportAreWritten) {
  const auto rule = domain::AccessRule::fromComponents({"docs"}, domain::AccessMode::readOnly);
  ASSERT_TRUE(rule);
  const auto dto = toDTO(domainWorkspace(false, {*rule}), false, std::nullopt);
  EXPECT_EQ(jsonText(dto),
            testing::golden("workspace", "WorkspaceDTO.rules"));
  const auto back = toDomain(dto);
  EXPECT_EQ(back, domainWorkspace(false, {*rule}));
}

TEST(WorkspaceContracts, EffectiveExportFallsBackToTheOlderKey) {
  struct Case {
    std::optional<bool> allowsExport, allowsCaching;
    bool expected;
  };
  for (const auto& c : {Case{std::nullopt, std::nullopt, true}, Case{std::nullopt, false, false},
                        Case{true, false, true}, Case{false, true, false}}) {
    WorkspaceDTO dto;
    dto.allowsExport = c.allowsExport;
    dto.allowsCaching = c.allowsCaching;
    EXPECT_EQ(dto.effectiveAllowsExport(), c.expected);
  }
  const auto decoded = fromJson<WorkspaceDTO>(
      testing::lenientGolden("workspace", "WorkspaceDTO.olderKey"));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->allowsExport, std::nullopt);
  const auto workspace = toDomain(*decoded);
  EXPECT_FALSE(workspace.allowsExport);
  EXPECT_EQ(workspace.policy.base, domain::AccessMode::readOnly);
}

TEST(WorkspaceContracts, AbsolutePathJoinsTheRootAndComponents) {
  struct Case {
    std::optional<std::string> root;
    std::vector<std::string> components;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"/", {"a", "b"}, "/a/b"},
      {"/Users/dev/", {}, "/Users/dev"},
      {"/Users/dev", {"x"}, "/Users/dev/x"},
      {"/Users/dev/", {"x", "y"}, "/Users/dev/x/y"},
      {"//", {}, "/"},
      {"", {"x"}, std::nullopt},
      {std::nullopt, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    WorkspaceDTO dto;
    dto.rootPath = c.root;
    EXPECT_EQ(dto.absolutePath(c.components), c.expected) << c.root.value_or("(absent)");
  }
}

TEST(WorkspaceContracts, RuleConversionGoesThroughTheNormaliser) {
  EXPECT_EQ(jsonText(AccessRuleDTO{{}, true}), testing::golden("workspace", "AccessRuleDTO.root"));

  const auto normalised = toDomain(AccessRuleDTO{{"a", ".", "b"}, false});
  ASSERT_TRUE(normalised);
  EXPECT_EQ(normalised->components, (std::vector<std::string>{"a", "b"}));
  // A rule escaping the root may only narrow: read-only covers the whole workspace, read-write is dropped.
  const auto escapingReadOnly = toDomain(AccessRuleDTO{{"..", "x"}, false});
  ASSERT_TRUE(escapingReadOnly);
  EXPECT_TRUE(escapingReadOnly->components.empty());
  EXPECT_EQ(toDomain(AccessRuleDTO{{"..", "x"}, true}), std::nullopt);

  WorkspaceDTO readOnly;
  readOnly.id = workspaceUuid;
  readOnly.accessRules = std::vector<AccessRuleDTO>{{{"..", "x"}, true}};
  EXPECT_EQ(toDomain(readOnly).policy, domain::AccessPolicy::readOnly);
}

TEST(WorkspaceContracts, StateVersionsAndLists) {
  const StateVersionDTO largest{std::numeric_limits<std::uint64_t>::max(), testing::sampleTime()};
  EXPECT_EQ(jsonText(largest), testing::golden("workspace", "StateVersionDTO.largest"));
  EXPECT_EQ(fromJson<StateVersionDTO>(jsonText(largest)), largest);
  EXPECT_EQ(toDomain(toDTO(domain::StateVersion{7, testing::sampleTime(5)})),
            (domain::StateVersion{7, testing::sampleTime(5)}));

  EXPECT_EQ(jsonText(ListWorkspacesResponse{{}, StateVersionDTO{1, testing::sampleTime()}}),
            testing::golden("workspace", "ListWorkspacesResponse.empty"));
  EXPECT_EQ(jsonText(WorkspacesChangedEvent{StateVersionDTO{2, testing::sampleTime()}}),
            testing::golden("workspace", "WorkspacesChangedEvent"));
}

TEST(WorkspaceContracts, AccessModeTexts) {
  EXPECT_EQ(jsonText(AccessModeDTO::readWrite), testing::golden("workspace", "AccessModeDTO.readWrite"));
  EXPECT_EQ(toDomain(toDTO(domain::AccessMode::readWrite)), domain::AccessMode::readWrite);
}

}  // namespace
}  // namespace qv::contracts
