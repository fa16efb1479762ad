// Status and diff requests through the git service face on real repositories: the four ways a repository
// and a workspace can relate, the refusals of addresses and paths, and the choice of diff.
#include <gtest/gtest.h>

#include "AgentCore/git/GitServiceFixture.h"

namespace qv::agent::testing {
namespace {

using Components = std::vector<std::string>;
using wire::MessageType;
namespace fs = std::filesystem;

class GitStatusAndDiffTest : public GitServiceFixture {};

TEST_F(GitStatusAndDiffTest, EveryShapeOfWorkspaceAnswersInWorkspaceComponents) {
  struct Shape {
    std::string name;
    // Builds the repository, shares a folder and gives its workspace.
    std::function<qv::Uuid()> share;
    std::string repository;  // JSON of the request's repository, or empty
    std::string diffPath;
    Components prefix, nesting, changed;
  };
  const std::vector<Shape> shapes = {
      {"repository is the workspace",
       [&] {
         auto repo = repository("same");
         sh(repo, "printf 'one\\ntwo\\n' > a.txt");
         return share(repo);
       },
       "",
       "a.txt",
       {},
       {},
       {"a.txt"}},
      {"workspace inside a larger repository",
       [&] {
         auto big = folder("big");
         sh(big,
            "git init -q && mkdir app lib && printf 'one\\n' > app/a.txt && printf 'x\\n' > lib/b.txt && "
            "git add . && git commit -qm first && printf 'one\\ntwo\\n' > app/a.txt && printf 'y\\n' > "
            "lib/b.txt");
         return share(big / "app");
       },
       "",
       "a.txt",
       {"app"},
       {},
       {"a.txt"}},
      {"repository below the workspace",
       [&] {
         auto ws = folder("ws");
         sh(ws,
            "mkdir -p libs/core/src && cd libs/core && git init -q && printf 'one\\n' > src/a.txt && "
            "git add . && git commit -qm first && printf 'one\\ntwo\\n' > src/a.txt");
         return share(ws);
       },
       R"(["libs","core","src"])",
       "libs/core/src/a.txt",
       {},
       {"libs", "core"},
       {"libs", "core", "src", "a.txt"}},
      {"workspace reached through a link",
       [&] {
         auto repo = repository("real");
         sh(repo, "printf 'one\\ntwo\\n' > a.txt");
         fs::create_directory_symlink(repo, home() / "alias");
         return share(home() / "alias");
       },
       "",
       "a.txt",
       {},
       {},
       {"a.txt"}},
  };
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.name);
    auto workspace = shape.share();
    auto status = answerOf<contracts::GitStatusDTO>(
        call(MessageType::gitStatus, "{" + ref(workspace, shape.repository) + ",\"refresh\":true}"));
    EXPECT_EQ(status.workspace, workspace);
    EXPECT_EQ(status.repositoryPrefix, shape.prefix);
    EXPECT_EQ(status.repositoryPath, shape.nesting);
    EXPECT_EQ(status.branch, "main");
    ASSERT_EQ(status.unstaged.size(), 1u);
    EXPECT_EQ(status.unstaged[0].pathComponents, shape.changed);

    auto diff = answerOf<contracts::GitDiffDTO>(call(
        MessageType::gitDiff,
        "{" + ref(workspace, shape.repository) + ",\"staged\":false,\"path\":\"" + shape.diffPath + "\"}"));
    EXPECT_EQ(diff.pathComponents, shape.changed);
    ASSERT_EQ(diff.hunks.size(), 1u);
    EXPECT_EQ(diff.hunks[0].lines.back().text, "two");
    EXPECT_EQ(diff.hunks[0].lines.back().kind, contracts::GitDiffLineDTO::Kind::added);
  }
}

TEST_F(GitStatusAndDiffTest, AddressesAndPathsOutsideAreRefused) {
  auto repo = repository("repo");
  auto workspace = share(repo);
  auto ws = folder("ws");
  sh(ws,
     "printf 'x\\n' > other.txt && mkdir -p libs/core && cd libs/core && git init -q && printf 'one\\n' > "
     "a.txt "
     "&& git add . && git commit -qm first");
  auto nested = share(ws);
  auto plain = share(folder("plain"));
  auto outside = folder("outside");
  // A work tree configured elsewhere would take writes outside the shared folder.
  auto away = folder("away");
  sh(away, "git init -q && mkdir sub && git config core.worktree " +
               git::testing::quoted(folder("elsewhere").string()));
  auto moved = share(away);

  struct Case {
    std::string name;
    MessageType type;
    std::string payload;
    std::string code;
  };
  const auto output = (outside / "planted").string();
  const std::vector<Case> cases = {
      {"unknown workspace", MessageType::gitStatus, "{" + ref(qv::Uuid::random()) + R"(,"refresh":false})",
       "NOT_A_REPOSITORY"},
      {"address climbing out", MessageType::gitStatus,
       "{" + ref(workspace, R"(["..","outside"])") + R"(,"refresh":false})", "NOT_A_REPOSITORY"},
      {"folder in no repository", MessageType::gitStatus, "{" + ref(plain) + R"(,"refresh":false})",
       "NOT_A_REPOSITORY"},
      {"work tree elsewhere", MessageType::gitStatus, "{" + ref(moved) + R"(,"refresh":false})",
       "NOT_A_REPOSITORY"},
      {"work tree elsewhere, from a folder", MessageType::gitStatus,
       "{" + ref(moved, R"(["sub"])") + R"(,"refresh":false})", "NOT_A_REPOSITORY"},
      {"path climbing out", MessageType::gitDiff,
       "{" + ref(workspace) + R"(,"staged":false,"path":"../outside/x"})", "OUTSIDE_WORKSPACE"},
      {"path beside the nested repository", MessageType::gitDiff,
       "{" + ref(nested, R"(["libs","core"])") + R"(,"staged":false,"path":"other.txt"})",
       "OUTSIDE_WORKSPACE"},
      {"option as a revision", MessageType::gitDiff,
       "{" + ref(workspace) + R"(,"staged":false,"path":"a.txt","commit":"--output=)" + output + "\"}",
       "INVALID_REVISION"},
      {"count as a revision", MessageType::gitDiff,
       "{" + ref(workspace) + R"(,"staged":false,"path":"a.txt","commit":"-n5"})", "INVALID_REVISION"},
      {"base as an option", MessageType::gitDiff,
       "{" + ref(workspace) + R"(,"staged":false,"path":"a.txt","commit":"HEAD","base":"--output=)" + output +
           "\"}",
       "INVALID_REVISION"},
      {"empty payload", MessageType::gitStatus, "", "MALFORMED_MESSAGE"},
      {"no workspace", MessageType::gitDiff, R"({"staged":false,"path":"a.txt"})", "MALFORMED_MESSAGE"},
      {"number without operation", MessageType{0x051B}, "not even JSON", "unsupported"},
  };
  for (const auto& c : cases) {
    auto outcome = call(c.type, c.payload);
    EXPECT_EQ(codeOf(outcome), c.code) << c.name;
    if (const auto* failure = failureOf(outcome); failure && c.code != "MALFORMED_MESSAGE") {
      EXPECT_EQ(failure->domain, "git") << c.name;
    }
  }
  EXPECT_FALSE(fs::exists(output));
}

TEST_F(GitStatusAndDiffTest, TheRequestsShapeChoosesTheDiff) {
  auto repo = repository("repo");
  sh(repo,
     "printf 'one\\nthree\\n' > a.txt && git commit -qam second && printf 'one\\nthree\\nfour\\n' > a.txt && "
     "printf 'n1\\nn2\\n' > new.txt");
  auto workspace = share(repo);
  auto diff = [&](const std::string& extra) {
    return answerOf<contracts::GitDiffDTO>(
        call(MessageType::gitDiff, "{" + ref(workspace) + "," + extra + "}"));
  };
  auto addedTexts = [](const contracts::GitDiffDTO& answer) {
    std::vector<std::string> texts;
    for (const auto& hunk : answer.hunks)
      for (const auto& line : hunk.lines)
        if (line.kind == contracts::GitDiffLineDTO::Kind::added) texts.push_back(line.text);
    return texts;
  };

  auto working = diff(R"("staged":false,"path":"a.txt","base":"HEAD~1")");
  EXPECT_EQ(addedTexts(working), std::vector<std::string>{"four"});
  ASSERT_TRUE(working.fingerprint);
  EXPECT_EQ(working.fingerprint->size(), 64u);
  EXPECT_EQ(diff(R"("staged":false,"path":"a.txt")").fingerprint, working.fingerprint);

  auto ofCommit = diff(R"("path":"a.txt","commit":"HEAD","staged":true)");
  EXPECT_EQ(addedTexts(ofCommit), std::vector<std::string>{"three"});
  EXPECT_EQ(ofCommit.fingerprint, std::nullopt);

  EXPECT_TRUE(diff(R"("path":"a.txt","staged":true)").hunks.empty());

  auto untracked = diff(R"("staged":false,"path":"new.txt")");
  EXPECT_EQ(addedTexts(untracked), (std::vector<std::string>{"n1", "n2"}));
  EXPECT_TRUE(untracked.fingerprint);
}

TEST_F(GitStatusAndDiffTest, TheStateVersionMovesOnlyWhenTheRepositoryChanged) {
  auto repo = repository("repo");
  auto workspace = share(repo);
  auto version = [&](bool refresh) {
    auto payload = "{" + ref(workspace) + ",\"refresh\":" + (refresh ? "true" : "false") + "}";
    return answerOf<contracts::GitStatusDTO>(call(MessageType::gitStatus, payload)).stateVersion.value;
  };
  const auto first = version(false);
  EXPECT_EQ(version(false), first);
  EXPECT_EQ(version(true), first);
  sh(repo, "printf 'changed\\n' > a.txt");
  EXPECT_GT(version(true), first);
}

TEST_F(GitStatusAndDiffTest, WithoutGitTheProbeFindsNothingAndRequestsAnswerThatGitIsUnavailable) {
  auto workspace = share(repository("repo"));
  GitAgentService::Parts parts;
  parts.registry = registry;
  parts.guardian = std::make_shared<const PathGuard>(std::make_shared<files::SystemFileSystem>());
  parts.runner = git::GitRunner::make(executor_, (home() / "no-git").string());
  parts.blocking = executor_;
  service = GitAgentService::make(std::move(parts));
  EXPECT_EQ(await(service->probe()), std::nullopt);
  EXPECT_EQ(codeOf(call(MessageType::gitStatus, "{" + ref(workspace) + R"(,"refresh":true})")),
            "GIT_UNAVAILABLE");
}

}  // namespace
}  // namespace qv::agent::testing
