// Path normalisation, workspace paths and access policies.
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

#include "core/Coder.h"
#include "domain/Workspace.h"
#include "domain/WorkspacePath.h"

namespace qv::domain {
namespace {

using Components = std::vector<std::string>;
using PathNormalizer::Rejection;

const WorkspaceID workspaceA{qv::Uuid::parse("11111111-1111-1111-1111-111111111111").value()};
const WorkspaceID workspaceB{qv::Uuid::parse("22222222-2222-2222-2222-222222222222").value()};

// "é" precomposed and decomposed.
const std::string precomposed = "caf\xC3\xA9";
const std::string decomposed = "cafe\xCC\x81";

TEST(PathNormalizer, NormalisesAcceptedText) {
  struct Case {
    std::string text;
    Components expected;
  };
  const Case cases[] = {
      {"", {}},
      {".", {}},
      {"./", {}},
      {"a/..", {}},
      {"a/./../b", {"b"}},
      {"a//b/", {"a", "b"}},
      {" a ", {" a "}},
      {"...", {"..."}},
      {"~", {"~"}},
      {"a\\b", {"a\\b"}},
      {"src/main.c", {"src", "main.c"}},
      {decomposed + "/x", {decomposed, "x"}},  // stored as given, never put into NFC
      {".\xCC\x81", {".\xCC\x81"}},              // a dot with a combining mark is an ordinary name
  };
  for (const auto& testCase : cases) {
    const auto result = PathNormalizer::normalize(testCase.text);
    ASSERT_TRUE(result) << testCase.text;
    EXPECT_EQ(*result, testCase.expected) << testCase.text;
  }
}

TEST(PathNormalizer, RefusesWhatCouldLeaveTheRoot) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    Rejection expected;
  };
  const Case cases[] = {
      {"/", Rejection::absolutePath},
      {"//a", Rejection::absolutePath},
      {"/a\0"s, Rejection::absolutePath},  // the prefix test comes first
      {"a\0b"s, Rejection::nullByte},
      {"..\0"s, Rejection::nullByte},      // the NUL test runs before the walk
      {"..", Rejection::escapesRoot},
      {"a/../..", Rejection::escapesRoot},
      {"a/../../b", Rejection::escapesRoot},
      // A slash carrying a combining mark is one character with it: it does not separate, and the
      // piece that keeps it is refused.
      {"a/\xCC\x81" "b", Rejection::malformedComponent},
      {"/\xCC\x81", Rejection::malformedComponent},
      // Ill-formed UTF-8 cannot round-trip as a file name.
      {"ok/\xFF\xFE", Rejection::malformedComponent},
      {"a\xC3", Rejection::malformedComponent},
  };
  for (const auto& testCase : cases) {
    const auto result = PathNormalizer::normalize(testCase.text);
    ASSERT_FALSE(result) << testCase.text;
    EXPECT_EQ(result.error(), testCase.expected) << testCase.text;
  }
}

TEST(PathNormalizer, ComponentsAreJoinedAndSplitAgain) {
  EXPECT_EQ(PathNormalizer::normalizeComponents({"a", "..", "b"}).value(), Components{"b"});
  EXPECT_EQ(PathNormalizer::normalizeComponents({"a/b"}).value(), (Components{"a", "b"}));
  EXPECT_EQ(PathNormalizer::normalizeComponents({"..", "x"}).error(), Rejection::escapesRoot);
}

TEST(WorkspacePath, NavigatesAndPrints) {
  const auto root = WorkspacePath::root(workspaceA);
  EXPECT_TRUE(root.isRoot());
  EXPECT_EQ(root.relativePath(), ".");
  EXPECT_FALSE(root.parent());
  EXPECT_FALSE(root.lastComponent());

  const WorkspacePath file{workspaceA, {"src", "main.c"}};
  EXPECT_EQ(file.relativePath(), "src/main.c");
  EXPECT_EQ(file.lastComponent(), "main.c");
  EXPECT_EQ(file.parent(), (WorkspacePath{workspaceA, {"src"}}));
}

TEST(WorkspacePath, DescendantNeedsAStrictPrefixInTheSameWorkspace) {
  const WorkspacePath path{workspaceA, {"a", "b"}};
  EXPECT_TRUE(path.isDescendant(WorkspacePath{workspaceA, {"a"}}));
  EXPECT_TRUE(path.isDescendant(WorkspacePath::root(workspaceA)));
  EXPECT_FALSE(path.isDescendant(path));
  EXPECT_FALSE(path.isDescendant(WorkspacePath{workspaceA, {"a", "bc"}}));
  EXPECT_FALSE(path.isDescendant(WorkspacePath{workspaceB, {"a"}}));
  EXPECT_TRUE((WorkspacePath{workspaceA, {precomposed, "x"}}.isDescendant(WorkspacePath{workspaceA, {decomposed}})));
}

TEST(WorkspacePath, ComponentsCompareUnderCanonicalEquivalence) {
  const WorkspacePath a{workspaceA, {precomposed}};
  const WorkspacePath b{workspaceA, {decomposed}};
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<WorkspacePath>{}(a), std::hash<WorkspacePath>{}(b));
  EXPECT_NE(a, (WorkspacePath{workspaceA, {"CAF\xC3\x89"}}));  // case-sensitive
  EXPECT_NE(a, (WorkspacePath{workspaceB, {precomposed}}));
  std::unordered_set<WorkspacePath> set{a};
  EXPECT_TRUE(set.contains(b));
}

TEST(AccessMode, NarrowsToReadOnly) {
  EXPECT_EQ(narrowed(AccessMode::readWrite, AccessMode::readOnly), AccessMode::readOnly);
  EXPECT_EQ(narrowed(AccessMode::readOnly, AccessMode::readWrite), AccessMode::readOnly);
  EXPECT_EQ(narrowed(AccessMode::readWrite, AccessMode::readWrite), AccessMode::readWrite);
  EXPECT_TRUE(isWritable(AccessMode::readWrite));
  EXPECT_EQ(qv::fromRaw<AccessMode>("ReadOnly"), std::nullopt);
}

TEST(AccessRule, NormalisesItsComponents) {
  EXPECT_EQ(AccessRule::fromComponents({"a", ".", "b"}, AccessMode::readOnly)->components, (Components{"a", "b"}));
  EXPECT_EQ(AccessRule::fromComponents({"a", "..", "b"}, AccessMode::readOnly)->components, Components{"b"});
  EXPECT_FALSE(AccessRule::fromPath("../x", AccessMode::readOnly));
  EXPECT_EQ(AccessRule::fromPath("a/./b/", AccessMode::readWrite)->components, (Components{"a", "b"}));
}

// A refused rule may only narrow: read-only widens to the root, read-write is dropped.
TEST(AccessRule, RefusedComponentsNeverWidenWriting) {
  const auto readOnly = AccessRule::fromComponents({"..", "x"}, AccessMode::readOnly);
  ASSERT_TRUE(readOnly);
  EXPECT_TRUE(readOnly->components.empty());
  EXPECT_FALSE(AccessRule::fromComponents({"..", "x"}, AccessMode::readWrite));
  EXPECT_FALSE(AccessRule::fromComponents({"/etc"}, AccessMode::readWrite));

  const auto widened = AccessPolicy::build(AccessMode::readWrite, {{{"..", "x"}, AccessMode::readOnly}});
  ASSERT_EQ(widened.rules.size(), 1u);
  EXPECT_TRUE(widened.rules[0].components.empty());
  EXPECT_EQ(widened.base, AccessMode::readWrite);  // stays a rule, not folded into the base
  EXPECT_EQ(widened.mode({"any", "path"}), AccessMode::readOnly);

  const auto dropped = AccessPolicy::build(AccessMode::readOnly, {{{"..", "x"}, AccessMode::readWrite}});
  EXPECT_TRUE(dropped.rules.empty());
  EXPECT_EQ(dropped.mode({"x"}), AccessMode::readOnly);
  EXPECT_EQ(dropped.mode({}), AccessMode::readOnly);
}

TEST(AccessPolicy, BuildsTheCanonicalForm) {
  const auto folded = AccessPolicy::build(AccessMode::readOnly, {{{}, AccessMode::readWrite}});
  EXPECT_EQ(folded, AccessPolicy::readWrite);

  const auto laterWins =
      AccessPolicy::build(AccessMode::readWrite, {{{"src"}, AccessMode::readOnly}, {{"src"}, AccessMode::readWrite}});
  EXPECT_EQ(laterWins.rules, (std::vector<AccessRule>{{{"src"}, AccessMode::readWrite}}));

  const auto sorted = AccessPolicy::build(
      AccessMode::readWrite,
      {{{"b"}, AccessMode::readOnly}, {{"a", "c"}, AccessMode::readOnly}, {{"a"}, AccessMode::readOnly}});
  ASSERT_EQ(sorted.rules.size(), 3u);
  EXPECT_EQ(sorted.rules[0].components, Components{"a"});
  EXPECT_EQ(sorted.rules[1].components, Components{"b"});
  EXPECT_EQ(sorted.rules[2].components, (Components{"a", "c"}));
}

// Lists that only become equal once normalised keep the more restrictive mode, in either order.
TEST(AccessPolicy, MergedRulesKeepTheRestrictiveMode) {
  for (const bool readOnlyFirst : {true, false}) {
    std::vector<AccessRule> rules{{{"a", "."}, AccessMode::readOnly}, {{"a"}, AccessMode::readWrite}};
    if (!readOnlyFirst) std::swap(rules[0], rules[1]);
    const auto policy = AccessPolicy::build(AccessMode::readWrite, rules);
    ASSERT_EQ(policy.rules.size(), 1u);
    EXPECT_EQ(policy.rules[0], (AccessRule{{"a"}, AccessMode::readOnly}));
    EXPECT_FALSE(policy.allowsWriting({"a", "file"}));
  }
  const auto canonical =
      AccessPolicy::build(AccessMode::readWrite, {{{precomposed}, AccessMode::readOnly}, {{decomposed}, AccessMode::readWrite}});
  EXPECT_EQ(canonical.rules, (std::vector<AccessRule>{{{decomposed}, AccessMode::readWrite}}));
}

TEST(AccessPolicy, LongestCoveringRuleDecides) {
  const auto policy = AccessPolicy::build(
      AccessMode::readWrite, {{{"src"}, AccessMode::readOnly}, {{"src", "gen"}, AccessMode::readWrite}});
  struct Case {
    Components path;
    AccessMode expected;
  };
  const Case cases[] = {
      {{"src", "gen", "x"}, AccessMode::readWrite},
      {{"src", "main.c"}, AccessMode::readOnly},
      {{"src"}, AccessMode::readOnly},
      {{"srcx"}, AccessMode::readWrite},
      {{}, AccessMode::readWrite},
      {{decomposed, "src"}, AccessMode::readWrite},
  };
  for (const auto& testCase : cases) EXPECT_EQ(policy.mode(testCase.path), testCase.expected);
  EXPECT_EQ(AccessPolicy::build(AccessMode::readWrite, {{{precomposed}, AccessMode::readOnly}}).mode({decomposed, "x"}),
            AccessMode::readOnly);
}

TEST(AccessPolicy, ReportsReadOnlyParts) {
  EXPECT_FALSE(AccessPolicy::readWrite.hasReadOnlyParts());
  EXPECT_TRUE(AccessPolicy::readOnly.hasReadOnlyParts());
  EXPECT_TRUE(AccessPolicy::build(AccessMode::readWrite, {{{"a"}, AccessMode::readOnly}}).hasReadOnlyParts());
  const Workspace workspace{workspaceA, "Project", AccessPolicy::readOnly, true};
  EXPECT_EQ(workspace.baseMode(), AccessMode::readOnly);
}

TEST(AccessPolicy, JsonKeepsRulesAsStored) {
  const auto policy = qv::decodeText<AccessPolicy>(
      R"({"base":"readWrite","rules":[{"components":["b"],"mode":"readOnly"},{"components":["a","..","c"],"mode":"readOnly"}]})");
  ASSERT_TRUE(policy);
  ASSERT_EQ(policy->rules.size(), 2u);
  EXPECT_EQ(policy->rules[0].components, Components{"b"});
  EXPECT_EQ(policy->rules[1].components, (Components{"a", "..", "c"}));
  EXPECT_EQ(qv::encodeText(*policy).value(),
            R"({"base":"readWrite","rules":[{"components":["b"],"mode":"readOnly"},{"components":["a","..","c"],"mode":"readOnly"}]})");

  EXPECT_FALSE(qv::decodeText<AccessPolicy>(R"({"base":"ReadOnly","rules":[]})"));
  EXPECT_FALSE(qv::decodeText<AccessPolicy>(R"({"base":"readOnly"})"));
  EXPECT_FALSE(qv::decodeText<AccessRule>(R"({"components":["a"]})"));
}

TEST(WorkspaceError, ComparesCaseAndPayload) {
  using namespace WorkspaceErrorCase;
  EXPECT_EQ(WorkspaceError{readOnly{workspaceA}}, WorkspaceError{readOnly{workspaceA}});
  EXPECT_NE(WorkspaceError{readOnly{workspaceA}}, WorkspaceError{rootUnavailable{workspaceA}});
  EXPECT_NE(WorkspaceError{malformedPath{Rejection::nullByte}}, WorkspaceError{malformedPath{Rejection::escapesRoot}});
}

}  // namespace
}  // namespace qv::domain
