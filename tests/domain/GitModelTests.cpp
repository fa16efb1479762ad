// Git values: diffs, commits, history filters, status rules, stash actions, sync progress and failures.
#include <gtest/gtest.h>

#include "DomainTestSupport.h"
#include "domain/GitStatus.h"

namespace qv::domain {
namespace {

using test::kWorkspace;
WorkspacePath at(std::string name) { return WorkspacePath{kWorkspace, {std::move(name)}}; }

TEST(GitDiff, EmptyOnlyWithoutHunksAndNotBinary) {
  const DiffHunk hunk{{1, 2}, {1, 3}, "int main()", {DiffLine{DiffLineKind::added, std::nullopt, 2, "x", false}}};
  EXPECT_TRUE((GitDiff{at("a"), {}, false, false, std::nullopt}.isEmpty()));
  EXPECT_FALSE((GitDiff{at("a"), {}, true, false, std::nullopt}.isEmpty()));
  EXPECT_FALSE((GitDiff{at("a"), {hunk}, false, false, std::nullopt}.isEmpty()));
}

TEST(Commit, MergesDatesAndRefKinds) {
  const Signature author{"A", "a@example.com", qv::timestampFromMicroseconds(1)};
  const Signature committer{"C", "c@example.com", qv::timestampFromMicroseconds(2)};
  Commit commit{CommitID{"abc"}, "Fix", std::nullopt, author, committer, {}, {}};
  EXPECT_EQ(commit.date(), committer.date);
  const std::pair<std::size_t, bool> parents[] = {{0, false}, {1, false}, {2, true}, {3, true}};
  for (auto [count, merge] : parents) {
    commit.parents.assign(count, CommitID{"p"});
    EXPECT_EQ(commit.isMerge(), merge) << count;
  }
  EXPECT_EQ(qv::fromRaw<CommitRef::Kind>("head"), CommitRef::Kind::head);
  EXPECT_FALSE(qv::fromRaw<CommitRef::Kind>("HEAD"));
}

TEST(HistoryFilter, AnyPresentFieldFilters) {
  EXPECT_TRUE(HistoryFilter::empty().isEmpty());
  EXPECT_FALSE((HistoryFilter{std::nullopt, std::nullopt, std::nullopt, RevisionRef{"main"}}.isEmpty()));
  EXPECT_FALSE((HistoryFilter{"", std::nullopt, std::nullopt, std::nullopt}.isEmpty()));
}

TEST(GitFileChange, RenameSourcesTakePartInEquality) {
  EXPECT_NE((GitFileChange{at("b"), ChangeKindCase::renamed{at("a1")}}), (GitFileChange{at("b"), ChangeKindCase::renamed{at("a2")}}));
  EXPECT_NE((GitFileChange{at("b"), ChangeKindCase::renamed{at("a")}}), (GitFileChange{at("b"), ChangeKindCase::copied{at("a")}}));
}

TEST(GitStatus, CleanCountAndCommitRules) {
  const GitFileChange staged{at("s"), ChangeKindCase::modified{}};
  struct Row {
    const char* name;
    std::vector<GitFileChange> staged;
    std::vector<UntrackedEntry> untracked;
    std::vector<WorkspacePath> conflicted;
    GitOperationState operation;
    bool clean;
    std::int64_t changes;
    bool canCommit;
  };
  const Row rows[] = {
      {"only untracked", {}, {UntrackedEntry{at("u"), false}}, {}, GitOperationState::clean, false, 0, false},
      {"staged during a merge", {staged}, {}, {}, GitOperationState::merging, false, 1, false},
      {"staged", {staged}, {}, {}, GitOperationState::clean, false, 1, true},
      {"staged with a conflict", {staged}, {}, {at("c")}, GitOperationState::clean, false, 2, false},
      {"rebasing without changes", {}, {}, {}, GitOperationState::rebasing, true, 0, false},
  };
  for (const auto& row : rows) {
    const GitStatus status{RepositoryRef{kWorkspace, {}}, std::nullopt, std::nullopt, std::nullopt, row.staged, {},
                           row.untracked, row.conflicted, row.operation, StateVersion{}};
    EXPECT_EQ(status.isClean(), row.clean) << row.name;
    EXPECT_EQ(status.changeCount(), row.changes) << row.name;
    EXPECT_EQ(status.canCommit(), row.canCommit) << row.name;
  }
}

TEST(SyncProgress, FractionNeedsBothCountsAndAPositiveTotal) {
  const std::tuple<std::optional<std::int64_t>, std::optional<std::int64_t>, std::optional<double>> cases[] = {
      {std::nullopt, 200, std::nullopt}, {50, std::nullopt, std::nullopt}, {50, 0, std::nullopt},
      {50, -1, std::nullopt},            {50, 200, 0.25},                  {250, 200, 1.0},
      {-10, 100, -0.1},
  };
  for (const auto& [completed, total, fraction] : cases)
    EXPECT_EQ((SyncProgress{SyncOperation::fetch, SyncPhase::receiving, completed, total}.fraction()), fraction);
}

TEST(SyncOperation, PresetsAndDerivedFlags) {
  EXPECT_TRUE(SyncOperation::rebasingPull.rebases());
  EXPECT_FALSE(SyncOperation::pull.rebases());
  const SyncOperation pushWithStrategy{SyncOperation::Kind::push, "origin", true, SyncOperation::PullStrategy::rebase};
  EXPECT_FALSE(pushWithStrategy.rebases());
  EXPECT_TRUE(pushWithStrategy.isPush());
  EXPECT_FALSE(SyncOperation::fetch.isPush());
  EXPECT_FALSE(isMutating(StashActionCase::list{}));
  EXPECT_TRUE(isMutating(StashActionCase::push{std::nullopt}));
  EXPECT_TRUE(isMutating(StashActionCase::apply{0}));
}

TEST(GitServiceError, CasesAndPayloadsDecideEquality) {
  using namespace GitServiceErrorCase;
  const GitServiceError rebasing = operationInProgress{GitOperationState::rebasing};
  EXPECT_EQ(rebasing, GitServiceError(operationInProgress{GitOperationState::rebasing}));
  EXPECT_NE(rebasing, GitServiceError(operationInProgress{GitOperationState::merging}));
  EXPECT_NE(rebasing, GitServiceError(unsupportedAction{GitOperationState::rebasing}));
  EXPECT_NE(GitServiceError(pathMissingInRevision{at("a"), "HEAD"}), GitServiceError(pathMissingInRevision{at("a"), "HEAD~1"}));
  EXPECT_EQ(std::get<commandFailed>(GitServiceError(commandFailed{-1})).exitCode, -1);
  EXPECT_NE(GitServiceError(notARepository{kWorkspace}), GitServiceError(readOnlyPath{kWorkspace}));
  EXPECT_EQ(std::variant_size_v<GitServiceError>, 24u);
}

}  // namespace
}  // namespace qv::domain
