// Git writes through the service face on real repositories: operation tokens per device, request type and
// repository, one write at a time per repository, the checks of the tree and of the paths a write
// touches, and the answers of staging, committing, resolving and moving commits.
#include <gtest/gtest.h>

#include "AgentCore/git/GitServiceFixture.h"

namespace qv::agent::testing {
namespace {

using wire::MessageType;
namespace fs = std::filesystem;

class GitWriteTest : public GitServiceFixture {
 protected:
  ServiceOutcome callAs(const std::string& device, MessageType type, const std::string& json) {
    return await(send(type, json, device));
  }

  std::string commitCount(const fs::path& repository) {
    return shOutput(repository, "git rev-list --count HEAD");
  }

  std::string commitJson(const qv::Uuid& workspace, const std::string& token,
                         const std::string& repository = "") {
    return "{" + ref(workspace, repository) + R"(,"message":"change","token":")" + token + "\"}";
  }
};

TEST_F(GitWriteTest, TokensAreRememberedPerDeviceRequestTypeAndRepository) {
  auto ws = folder("ws");
  sh(ws,
     "for r in one two; do mkdir $r && (cd $r && git init -q && echo a > a.txt && git add a.txt && "
     "git commit -qm first); done");
  auto workspace = share(ws);
  auto stageAndCommit = [&](const std::string& device, const std::string& repository,
                            const std::string& token) {
    const auto folderName = repository == R"(["one"])" ? "one" : "two";
    sh(ws / folderName, "echo more >> a.txt && git add a.txt");
    return callAs(device, MessageType::gitCommit, commitJson(workspace, token, repository));
  };

  auto first = stageAndCommit("DEVICE-A", R"(["one"])", "T1");
  auto answer = answerOf<contracts::GitOperationResponse>(first);
  ASSERT_TRUE(answer.commit);
  EXPECT_EQ(commitCount(ws / "one"), "2");

  // The same device repeats: answered from the status, nothing committed, no commit named.
  auto repeat = answerOf<contracts::GitOperationResponse>(
      callAs("DEVICE-A", MessageType::gitCommit, commitJson(workspace, "T1", R"(["one"])")));
  EXPECT_FALSE(repeat.commit);
  EXPECT_EQ(commitCount(ws / "one"), "2");

  // Another device, another repository: each a new operation.
  EXPECT_TRUE(
      answerOf<contracts::GitOperationResponse>(stageAndCommit("DEVICE-B", R"(["one"])", "T1")).commit);
  EXPECT_EQ(commitCount(ws / "one"), "3");
  EXPECT_TRUE(
      answerOf<contracts::GitOperationResponse>(stageAndCommit("DEVICE-A", R"(["two"])", "T1")).commit);
  EXPECT_EQ(commitCount(ws / "two"), "2");

  // Another request type with the same token runs too.
  sh(ws / "one", "echo x > new.txt");
  auto staged =
      callAs("DEVICE-A", MessageType::gitStage,
             "{" + ref(workspace, R"(["one"])") + R"(,"paths":["one/new.txt"],"stage":true,"token":"T1"})");
  EXPECT_EQ(codeOf(staged), "answered");
  EXPECT_EQ(shOutput(ws / "one", "git diff --cached --name-only"), "new.txt");
}

TEST_F(GitWriteTest, AFailedWriteKeepsItsTokenFreeAndTheEmptyTokenIsNeverRemembered) {
  auto repo = repository();
  auto workspace = share(repo);
  // Nothing staged: the failure leaves the token unrecorded, so the retry runs.
  EXPECT_EQ(codeOf(call(MessageType::gitCommit, commitJson(workspace, "T"))), "NOTHING_STAGED");
  sh(repo, "echo b >> a.txt && git add a.txt");
  EXPECT_TRUE(
      answerOf<contracts::GitOperationResponse>(call(MessageType::gitCommit, commitJson(workspace, "T")))
          .commit);
  sh(repo, "echo c >> a.txt && git add a.txt");
  EXPECT_TRUE(
      answerOf<contracts::GitOperationResponse>(call(MessageType::gitCommit, commitJson(workspace, "")))
          .commit);
  sh(repo, "echo d >> a.txt && git add a.txt");
  EXPECT_TRUE(
      answerOf<contracts::GitOperationResponse>(call(MessageType::gitCommit, commitJson(workspace, "")))
          .commit);
  EXPECT_EQ(commitCount(repo), "4");
}

TEST_F(GitWriteTest, ARepeatArrivingWhileTheFirstRunsWaitsAndIsAnsweredAsARepeat) {
  auto repo = repository();
  sh(repo, "echo b >> a.txt && git add a.txt");
  auto workspace = share(repo);
  auto [one, two] = together(send(MessageType::gitCommit, commitJson(workspace, "SAME")),
                             send(MessageType::gitCommit, commitJson(workspace, "SAME")));
  // Had the second run on its own it would have found nothing staged.
  EXPECT_EQ(codeOf(one), "answered");
  EXPECT_EQ(codeOf(two), "answered");
  EXPECT_EQ(commitCount(repo), "2");
}

TEST_F(GitWriteTest, WholeTreeWritesNeedTheWholeRepositoryWritable) {
  auto big = folder("big");
  sh(big,
     "git init -q && mkdir app lib && echo a > app/a.txt && echo b > lib/b.txt && git add . && git commit "
     "-qm first "
     "&& git branch other");
  auto prefixed = share(big / "app");
  auto repo = repository("plain");
  sh(repo, "mkdir docs && echo d > docs/d.txt && git add . && git commit -qm docs");
  auto ruled = share(repo, readOnlyBelow("docs"));
  const auto rebase = [&](const qv::Uuid& workspace) {
    return codeOf(call(MessageType::gitMoveCommits,
                       "{" + ref(workspace) + R"(,"action":"start","onto":"HEAD","token":"R"})"));
  };
  EXPECT_EQ(rebase(prefixed), "OUTSIDE_WORKSPACE");
  EXPECT_EQ(rebase(ruled), "READ_ONLY_WORKSPACE");
  // A commit only needs the repository's folder: a read-only rule below it does not stop it.
  sh(repo, "echo more >> a.txt && git add a.txt");
  EXPECT_EQ(codeOf(call(MessageType::gitCommit, commitJson(ruled, "C"))), "answered");
  // Nothing outside the workspace changed.
  EXPECT_EQ(readFile(big / "lib/b.txt"), "b\n");
}

TEST_F(GitWriteTest, PathWritesCheckEveryPathTheyTouch) {
  auto repo = repository();
  sh(repo, "mkdir -p src/locked && echo x > src/locked/x.txt && echo y > src/y.txt");
  auto workspace = share(repo, readOnlyBelow("src/locked"));
  const auto stage = [&](const std::string& paths) {
    return codeOf(call(MessageType::gitStage,
                       "{" + ref(workspace) + R"(,"stage":true,"token":"","paths":)" + paths + "}"));
  };
  EXPECT_EQ(stage(R"(["src"])"), "READ_ONLY_WORKSPACE");
  EXPECT_EQ(stage(R"(["src/y.txt","../x"])"), "OUTSIDE_WORKSPACE");
  stage(R"(["*"])");  // a literal name, and nothing is called "*"
  EXPECT_EQ(shOutput(repo, "git diff --cached --name-only"), "");
  EXPECT_EQ(stage(R"(["src/y.txt"])"), "answered");
  EXPECT_EQ(shOutput(repo, "git diff --cached --name-only"), "src/y.txt");
}

TEST_F(GitWriteTest, LineStagingRefusesAnEmptySelectionBeforeItsToken) {
  auto repo = repository();
  sh(repo, "printf 'one\\ntwo\\n' > a.txt");
  auto workspace = share(repo);
  auto diff = answerOf<contracts::GitDiffDTO>(
      call(MessageType::gitDiff, "{" + ref(workspace) + R"(,"path":"a.txt","staged":false})"));
  ASSERT_TRUE(diff.fingerprint);
  const auto lines = [&](const std::string& added, const std::string& fingerprint) {
    return call(MessageType::gitStageLines,
                "{" + ref(workspace) + R"(,"path":"a.txt","stage":true,"fingerprint":")" + fingerprint +
                    R"(","removedLines":[],"addedLines":)" + added + R"(,"token":"L"})");
  };
  EXPECT_EQ(codeOf(lines("[2,2]", "stale")), "DIFF_CHANGED");
  EXPECT_EQ(codeOf(lines("[2,2]", *diff.fingerprint)), "answered");
  EXPECT_EQ(shOutput(repo, "git diff --cached --name-only"), "a.txt");
  EXPECT_EQ(codeOf(lines("[]", *diff.fingerprint)), "INVALID_REQUEST");
}

TEST_F(GitWriteTest, ConflictsAreResolvedByExactlyOneOfTextAndSide) {
  auto repo = repository();
  sh(repo,
     "git checkout -qb other && echo theirs > a.txt && git commit -qam theirs && git checkout -q - && "
     "echo ours > a.txt && git commit -qam ours && (git merge other >/dev/null 2>&1 || true)");
  auto workspace = share(repo);
  const auto resolve = [&](const std::string& fields) {
    return call(MessageType::gitResolveConflict,
                "{" + ref(workspace) + R"(,"path":"a.txt","token":"",)" + fields + "}");
  };
  for (const auto* fields : {R"("text":"x","side":"ours")", R"("unused":1)"}) {
    auto outcome = resolve(fields);
    ASSERT_EQ(codeOf(outcome), "COMMAND_FAILED");
    ASSERT_TRUE(failureOf(outcome)->details);
    EXPECT_EQ(failureOf(outcome)->details->exitCode, -3);
  }
  auto resolved = answerOf<contracts::GitOperationResponse>(resolve(R"("text":"merged\n")"));
  EXPECT_TRUE(resolved.status.conflicted.empty());
  EXPECT_EQ(readFile(repo / "a.txt"), "merged\n");
  EXPECT_EQ(codeOf(resolve(R"("side":"ours")")), "NOT_IN_CONFLICT");
  // The merge is finished by a continue; a skip of a merge is refused.
  EXPECT_EQ(
      codeOf(call(MessageType::gitMoveCommits, "{" + ref(workspace) + R"(,"action":"skip","token":""})")),
      "UNSUPPORTED_ACTION");
  EXPECT_EQ(
      codeOf(call(MessageType::gitMoveCommits, "{" + ref(workspace) + R"(,"action":"continue","token":""})")),
      "answered");
  EXPECT_EQ(commitCount(repo), "4");
}

TEST_F(GitWriteTest, TheOwnersRejectingHookStillStopsACommit) {
  auto repo = repository();
  writeFile(repo / ".git/hooks/pre-commit", "#!/bin/sh\nexit 1\n");
  fs::permissions(repo / ".git/hooks/pre-commit", fs::perms::owner_all);
  sh(repo, "echo b >> a.txt && git add a.txt");
  auto workspace = share(repo);
  EXPECT_EQ(codeOf(call(MessageType::gitCommit, commitJson(workspace, "H"))), "COMMAND_FAILED");
  EXPECT_EQ(commitCount(repo), "1");
}

TEST_F(GitWriteTest, RebaseStartNeedsAnOntoRevision) {
  auto repo = repository();
  auto workspace = share(repo);
  auto outcome =
      call(MessageType::gitMoveCommits, "{" + ref(workspace) + R"(,"action":"start","onto":"","token":""})");
  EXPECT_EQ(codeOf(outcome), "INVALID_REVISION");
  EXPECT_EQ(
      codeOf(call(MessageType::gitMoveCommits, "{" + ref(workspace) + R"(,"action":"proceed","token":""})")),
      "MALFORMED_MESSAGE");
}

TEST_F(GitWriteTest, StashActionsAnswerTheListAndRepeatsDropOnce) {
  auto repo = repository();
  auto workspace = share(repo);
  const auto stash = [&](const std::string& fields) {
    return call(MessageType::gitStash, "{" + ref(workspace) + "," + fields + "}");
  };
  for (const auto* change : {"first", "second"}) {
    sh(repo, std::string("echo ") + change + " > a.txt && echo loose > loose.txt");
    auto pushed = answerOf<contracts::GitStashResponse>(
        stash(R"("action":"push","message":")" + std::string(change) + R"(","token":"")"));
    ASSERT_TRUE(pushed.status);
    // Untracked files stay where they are.
    EXPECT_EQ(pushed.status->untracked.size(), 1u);
  }
  auto dropped = answerOf<contracts::GitStashResponse>(stash(R"("action":"drop","index":1,"token":"D")"));
  ASSERT_EQ(dropped.entries.size(), 1u);
  EXPECT_EQ(dropped.entries[0].message, "second");
  EXPECT_EQ(
      answerOf<contracts::GitStashResponse>(stash(R"("action":"drop","index":0,"token":"D")")).entries.size(),
      1u);
  auto popped = answerOf<contracts::GitStashResponse>(stash(R"("action":"pop","token":"P")"));
  EXPECT_TRUE(popped.entries.empty());
  EXPECT_EQ(readFile(repo / "a.txt"), "second\n");
  EXPECT_EQ(codeOf(stash(R"("action":"apply","index":4,"token":"")")), "STASH_NOT_FOUND");

  auto readOnly = share(repository("other"), domain::AccessPolicy::readOnly);
  auto listed = answerOf<contracts::GitStashResponse>(
      call(MessageType::gitStash, "{" + ref(readOnly) + R"(,"action":"list","token":""})"));
  EXPECT_FALSE(listed.status);
  EXPECT_EQ(codeOf(call(MessageType::gitStash, "{" + ref(readOnly) + R"(,"action":"push","token":""})")),
            "READ_ONLY_WORKSPACE");
}

}  // namespace
}  // namespace qv::agent::testing
