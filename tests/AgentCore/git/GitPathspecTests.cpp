// A device's path text is a file name to git, never a pathspec: magic such as ":(exclude)a", ":!a",
// ":(top)", ":(icase)" or a glob names a file of exactly that name, through every request that hands a path
// to git, and changes nothing else in the repository.
#include <gtest/gtest.h>

#include "AgentCore/git/GitServiceFixture.h"

namespace qv::agent::testing {
namespace {

using wire::MessageType;
namespace fs = std::filesystem;

class GitPathspecTest : public GitServiceFixture {
 protected:
  // What any path request could change: the index with its conflict stages, the work tree's files and
  // the status git reports.
  std::string repositoryState(const fs::path& repo) {
    return shOutput(repo, "git ls-files -s && git status --porcelain=v2 -z --untracked-files=all && "
                          "cat a b.txt u.txt && git rev-parse HEAD MERGE_HEAD");
  }

  ServiceOutcome ask(MessageType type, const qv::Uuid& workspace, const std::string& fields) {
    return call(type, "{" + ref(workspace) + "," + fields + "}");
  }
};

TEST_F(GitPathspecTest, PathspecMagicNamesAFileOfThatNameAndChangesNothingElse) {
  auto repo = repository();
  // b.txt stands in conflict, a has unstaged work and u.txt is untracked: a pathspec read as magic would
  // reach each of them.
  sh(repo,
     "printf 'one\\n' > a && printf 'base\\n' > b.txt && git add a b.txt && git commit -qm base && "
     "git checkout -qb other && printf 'theirs\\n' > b.txt && git commit -qam theirs && git checkout -q main && "
     "printf 'ours\\n' > b.txt && git commit -qam ours && (git merge -q other >/dev/null 2>&1 || true) && "
     "printf 'work\\n' > a && printf 'u\\n' > u.txt");
  ASSERT_FALSE(shOutput(repo, "git ls-files -u").empty());
  auto workspace = share(repo);
  const auto before = repositoryState(repo);

  for (const std::string path : {":(exclude)a", ":!a", ":^a", ":(top)b.txt", ":(icase)B.TXT", ":/b.txt",
                                 ":(glob)*", "*"}) {
    SCOPED_TRACE(path);
    const auto quoted = "\"" + path + "\"";
    EXPECT_EQ(codeOf(ask(MessageType::gitConflict, workspace, "\"path\":" + quoted)), "NOT_IN_CONFLICT");
    EXPECT_EQ(codeOf(ask(MessageType::gitResolveConflict, workspace,
                         "\"path\":" + quoted + R"(,"side":"ours","token":"")")),
              "NOT_IN_CONFLICT");
    for (const auto* stage : {"true", "false"})
      ask(MessageType::gitStage, workspace,
          "\"paths\":[" + quoted + "],\"stage\":" + stage + R"(,"token":"")");
    ask(MessageType::gitDiscard, workspace,
        R"("token":"","entries":[{"path":)" + quoted + R"(,"scope":"stagedAndUnstaged"},{"path":)" + quoted +
            R"(,"scope":"untracked"}])");
    EXPECT_EQ(repositoryState(repo), before);

    // Reads find nothing of that name.
    auto diff = ask(MessageType::gitDiff, workspace, "\"path\":" + quoted + R"(,"staged":false)");
    if (codeOf(diff) == "answered") {
      EXPECT_TRUE(answerOf<contracts::GitDiffDTO>(diff).hunks.empty());
    }
    auto history = answerOf<contracts::GitHistoryPageDTO>(
        ask(MessageType::gitHistory, workspace, "\"path\":" + quoted + R"(,"limit":10)"));
    EXPECT_TRUE(history.commits.empty());
  }

  // A file that really bears such a name is staged, and only it.
  writeFile(repo / ":(exclude)a", "named\n");
  EXPECT_EQ(codeOf(ask(MessageType::gitStage, workspace, R"("paths":[":(exclude)a"],"stage":true,"token":"")")),
            "answered");
  EXPECT_EQ(shOutput(repo, "git diff --cached --name-only --diff-filter=A"), ":(exclude)a");
  EXPECT_EQ(shOutput(repo, "git diff --name-only -- a"), "a");
  EXPECT_FALSE(shOutput(repo, "git ls-files -u").empty());
}

}  // namespace
}  // namespace qv::agent::testing
