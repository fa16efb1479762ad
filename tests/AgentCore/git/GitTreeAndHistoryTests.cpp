// Branches, history, search, discards, commit actions, conflict sides and revisions through the git
// service face on real repositories.
#include <gtest/gtest.h>

#include "AgentCore/git/GitServiceFixture.h"

namespace qv::agent::testing {
namespace {

using wire::MessageType;
using Components = std::vector<std::string>;
namespace fs = std::filesystem;

class GitTreeAndHistoryTest : public GitServiceFixture {
 protected:
  ServiceOutcome ask(MessageType type, const qv::Uuid& workspace, const std::string& fields) {
    return call(type, "{" + ref(workspace) + (fields.empty() ? "" : "," + fields) + "}");
  }
};

TEST_F(GitTreeAndHistoryTest, SwitchingDecidesWhatBecomesOfLocalChanges) {
  auto repo = repository();
  sh(repo, "git branch other && echo changed > a.txt && echo new > loose.txt");
  auto workspace = share(repo);
  const auto switchTo = [&](const std::string& branch, const std::string& strategy) {
    std::string fields = R"("branch":")" + branch + R"(","token":"")";
    if (!strategy.empty()) fields += R"(,"strategy":")" + strategy + "\"";
    return ask(MessageType::gitSwitchBranch, workspace, fields);
  };
  auto refused = switchTo("other", "");
  ASSERT_EQ(codeOf(refused), "DIRTY_WORKING_TREE");
  EXPECT_EQ(failureOf(refused)->details->changeCount, 1);

  EXPECT_EQ(answerOf<contracts::GitOperationResponse>(switchTo("other", "carry")).status.branch, "other");
  EXPECT_EQ(readFile(repo / "a.txt"), "changed\n");

  auto stashed = answerOf<contracts::GitOperationResponse>(switchTo("main", "stash"));
  EXPECT_EQ(stashed.status.branch, "main");
  EXPECT_EQ(readFile(repo / "a.txt"), "one\n");
  EXPECT_FALSE(fs::exists(repo / "loose.txt"));
  EXPECT_EQ(shOutput(repo, "git stash list --format=%s"), "On other: Before switching to main");

  sh(repo, "echo again > a.txt && mkdir junk && echo j > junk/j.txt");
  auto discarded = answerOf<contracts::GitOperationResponse>(switchTo("other", "discard"));
  EXPECT_EQ(discarded.status.branch, "other");
  EXPECT_EQ(readFile(repo / "a.txt"), "one\n");
  EXPECT_FALSE(fs::exists(repo / "junk"));
}

TEST_F(GitTreeAndHistoryTest, BranchesAreCreatedEvenInReadOnlyWorkspacesAndListed) {
  auto repo = repository();
  auto workspace = share(repo, domain::AccessPolicy::readOnly);
  auto created = answerOf<contracts::GitOperationResponse>(
      ask(MessageType::gitCreateBranch, workspace, R"("name":"feature","token":"B")"));
  EXPECT_EQ(created.status.branch, "main");
  EXPECT_EQ(codeOf(ask(MessageType::gitCreateBranch, workspace, R"("name":"feature","token":"B2")")),
            "BRANCH_EXISTS");
  EXPECT_EQ(codeOf(ask(MessageType::gitSwitchBranch, workspace, R"("branch":"feature","token":"")")),
            "READ_ONLY_WORKSPACE");
  auto listed = answerOf<contracts::GitBranchesDTO>(ask(MessageType::gitBranches, workspace, ""));
  ASSERT_EQ(listed.branches.size(), 2u);
  EXPECT_EQ(listed.branches[0].name, "feature");
  EXPECT_TRUE(listed.branches[1].isCurrent);
}

TEST_F(GitTreeAndHistoryTest, HistoryPagesClampCursorsAndFollowTheWorkspaceFolder) {
  auto big = folder("big");
  sh(big,
     "git init -q && mkdir app lib && for i in 1 2 3; do echo $i > app/a.txt && git add . && git commit -qm "
     "app$i; done "
     "&& echo l > lib/l.txt && git add . && git commit -qm lib");
  auto workspace = share(big / "app");
  struct Case {
    std::string fields;
    std::vector<std::string> summaries;
    std::optional<std::string> cursor;
  };
  const std::vector<Case> cases = {
      {R"("limit":0)", {"app3"}, "1"},
      {R"("limit":500)", {"app3", "app2", "app1"}, std::nullopt},
      {R"("limit":1,"cursor":"1")", {"app2"}, "2"},
      {R"("limit":2,"cursor":"not a number")", {"app3", "app2"}, "2"},
      {R"("limit":5,"messageContains":"app1")", {"app1"}, std::nullopt},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.fields);
    auto page = answerOf<contracts::GitHistoryPageDTO>(ask(MessageType::gitHistory, workspace, row.fields));
    std::vector<std::string> summaries;
    for (const auto& commit : page.commits) summaries.push_back(commit.summary);
    EXPECT_EQ(summaries, row.summaries);
    EXPECT_EQ(page.cursor, row.cursor);
  }
  EXPECT_EQ(codeOf(ask(MessageType::gitHistory, workspace, R"("limit":5,"graph":true,"path":"a.txt")")),
            "INVALID_REQUEST");
  EXPECT_EQ(codeOf(ask(MessageType::gitHistory, workspace, R"("limit":5,"graph":true,"author":"")")),
            "answered");
  EXPECT_EQ(codeOf(ask(MessageType::gitHistory, workspace, R"("limit":5,"path":"../lib")")),
            "OUTSIDE_WORKSPACE");
  EXPECT_EQ(codeOf(ask(MessageType::gitHistory, workspace, R"("limit":5,"revision":"--output=/tmp/x")")),
            "INVALID_REVISION");

  auto blank = answerOf<contracts::GitCommitSearchDTO>(
      ask(MessageType::gitCommitSearch, workspace, R"("query":"  ","scope":"allBranches","limit":1000)"));
  EXPECT_EQ(blank.query, "  ");
  EXPECT_TRUE(blank.matches.empty());
  auto found = answerOf<contracts::GitCommitSearchDTO>(
      ask(MessageType::gitCommitSearch, workspace, R"("query":"app2","scope":"currentBranch","limit":5)"));
  ASSERT_EQ(found.matches.size(), 1u);
  EXPECT_EQ(found.matches[0].commit.summary, "app2");
}

TEST_F(GitTreeAndHistoryTest, DiscardsCheckEveryEntryThenRunInScopeOrder) {
  auto repo = repository();
  sh(repo,
     "mkdir -p locked build/out && echo l > locked/l.txt && echo changed > a.txt && echo o > "
     "build/out/o.txt");
  auto workspace = share(repo, readOnlyBelow("locked"));
  const auto discard = [&](const std::string& entries) {
    return ask(MessageType::gitDiscard, workspace, R"("token":"","entries":)" + entries);
  };
  EXPECT_EQ(codeOf(discard(R"([{"path":"a.txt","scope":"unstaged"},{"path":"locked","scope":"untracked"}])")),
            "READ_ONLY_WORKSPACE");
  EXPECT_EQ(readFile(repo / "a.txt"), "changed\n");
  auto answered = answerOf<contracts::GitOperationResponse>(
      discard(R"([{"path":"build","scope":"untracked"},{"path":"gone.txt","scope":"untracked"},)"
              R"({"path":"a.txt","scope":"unstaged"}])"));
  EXPECT_FALSE(fs::exists(repo / "build"));
  EXPECT_EQ(readFile(repo / "a.txt"), "one\n");
  EXPECT_TRUE(fs::exists(repo / "locked/l.txt"));
  EXPECT_TRUE(answered.status.unstaged.empty());
}

TEST_F(GitTreeAndHistoryTest, CommitActionsRewriteTheWholeTreeOnce) {
  auto repo = repository();
  sh(repo, "echo two > a.txt && git commit -qam second");
  auto workspace = share(repo);
  const auto act = [&](const std::string& action, const std::string& commit, const std::string& token) {
    return send(MessageType::gitCommitAction, "{" + ref(workspace) + R"(,"action":")" + action +
                                                  R"(","commit":")" + commit + R"(","token":")" + token +
                                                  "\"}");
  };
  // Two identical reverts at once revert once.
  auto [first, second] = together(act("revert", "HEAD", "R"), act("revert", "HEAD", "R"));
  EXPECT_EQ(codeOf(first), "answered");
  EXPECT_EQ(codeOf(second), "answered");
  EXPECT_EQ(shOutput(repo, "git rev-list --count HEAD"), "3");
  EXPECT_EQ(readFile(repo / "a.txt"), "one\n");

  auto unknown = await(act("resetHard", "no-such-commit", ""));
  ASSERT_EQ(codeOf(unknown), "INVALID_REVISION");
  for (const auto* revision : {"--output=/tmp/escape", "-n5"}) {
    EXPECT_EQ(codeOf(await(act("resetHard", revision, ""))), "INVALID_REVISION") << revision;
  }
  sh(repo, "echo dirty > a.txt && echo u > untracked.txt");
  auto reset = await(act("resetHard", "HEAD~2", ""));
  ASSERT_EQ(codeOf(reset), "answered");
  EXPECT_EQ(readFile(repo / "a.txt"), "one\n");
  EXPECT_TRUE(fs::exists(repo / "untracked.txt"));
}

TEST_F(GitTreeAndHistoryTest, ConflictSidesAreReadAlsoUnderReadOnlyRules) {
  auto repo = repository();
  sh(repo,
     "git checkout -qb other && printf 'b\\0in' > bin.dat && echo theirs > a.txt && git add . && git commit "
     "-qm theirs "
     "&& git checkout -q - && printf 'c\\0in' > bin.dat && echo ours > a.txt && git add . && git commit -qm "
     "ours && "
     "(git merge other >/dev/null 2>&1 || true)");
  auto workspace = share(repo, domain::AccessPolicy::readOnly);
  auto text =
      answerOf<contracts::GitConflictDTO>(ask(MessageType::gitConflict, workspace, R"("path":"a.txt")"));
  EXPECT_EQ(text.pathComponents, Components{"a.txt"});
  EXPECT_EQ(text.base, "one\n");
  EXPECT_EQ(text.ours, "ours\n");
  EXPECT_EQ(text.theirs, "theirs\n");
  ASSERT_TRUE(text.merged);
  EXPECT_NE(text.merged->find("<<<<<<<"), std::string::npos);
  EXPECT_TRUE(
      answerOf<contracts::GitConflictDTO>(ask(MessageType::gitConflict, workspace, R"("path":"bin.dat")"))
          .isBinary);
  EXPECT_EQ(
      codeOf(ask(MessageType::gitResolveConflict, workspace, R"("path":"a.txt","side":"ours","token":"")")),
      "READ_ONLY_WORKSPACE");
}

TEST_F(GitTreeAndHistoryTest, RevisionsAreReadInsideTheWorkspaceOnly) {
  auto big = folder("big");
  sh(big,
     "git init -q && mkdir -p app/sub lib && echo a > app/a.txt && echo s > app/sub/s.txt && echo secret > "
     "lib/secret.txt && git add . && git commit -qm first && echo b >> app/a.txt && git commit -qam second");
  auto workspace = share(big / "app");
  auto listed =
      answerOf<contracts::GitTreeDTO>(ask(MessageType::gitRevisionTree, workspace, R"("revision":"HEAD")"));
  EXPECT_EQ(listed.revision, "HEAD");
  std::vector<Components> paths;
  for (const auto& entry : listed.entries) paths.push_back(entry.pathComponents);
  EXPECT_EQ(paths, (std::vector<Components>{{"a.txt"}, {"sub"}}));

  auto file = answerOf<contracts::GitFileAtRevisionDTO>(
      ask(MessageType::gitRevisionFile, workspace, R"("path":"a.txt","revision":"HEAD~1")"));
  EXPECT_EQ(file.text, "a\n");
  for (const auto* escape : {R"("path":"../lib/secret.txt","revision":"HEAD")",
                             R"("path":"a.txt","revision":"HEAD:lib/secret.txt")"}) {
    auto refused = ask(MessageType::gitRevisionFile, workspace, escape);
    EXPECT_NE(codeOf(refused), "answered") << escape;
  }
  auto changes = answerOf<contracts::GitRevisionChangesDTO>(
      ask(MessageType::gitRevisionChanges, workspace, R"("revision":"HEAD","base":"HEAD~1")"));
  ASSERT_EQ(changes.files.size(), 1u);
  EXPECT_EQ(changes.files[0].pathComponents, Components{"a.txt"});
  auto none = answerOf<contracts::GitRevisionChangesDTO>(
      ask(MessageType::gitRevisionChanges, workspace, R"("revision":"HEAD~1")"));
  EXPECT_EQ(none.base, "HEAD");
  EXPECT_TRUE(none.files.empty());
}

}  // namespace
}  // namespace qv::agent::testing
