// The repository list: the repository enclosing each workspace, or the repositories below it.
#include <gtest/gtest.h>

#include "AgentCore/git/GitServiceFixture.h"

namespace qv::agent::testing {
namespace {

using Components = std::vector<std::string>;
using wire::MessageType;

class GitRepositoryListTest : public GitServiceFixture {};

TEST_F(GitRepositoryListTest, EachWorkspaceAnswersItsEnclosingRepositoryOrThoseBelowIt) {
  auto top = repository("a-top");
  auto big = folder("big");
  sh(big, "git init -q && mkdir -p b-app/inner && cd b-app/inner && git init -q");
  auto multi = folder("c-multi");
  sh(multi, "mkdir -p libs/core tools && (cd libs/core && git init -q) && (cd tools && git init -q)");
  auto detached = repository("d-detached");
  sh(detached, "git checkout -q --detach HEAD");
  auto topID = share(top);
  auto appID = share(big / "b-app");
  auto multiID = share(multi);
  auto detachedID = share(detached);
  auto gone = folder("e-gone");
  share(gone);
  std::filesystem::remove_all(gone);

  auto list = answerOf<contracts::ListRepositoriesResponse>(call(MessageType::gitRepositories, "{}"));
  const std::vector<contracts::RepositoryDTO> expected = {
      {{topID, {}}, "a-top", "a-top", "main", {}},
      {{appID, {}}, "b-app", "b-app", "main", {"b-app"}},
      // Breadth first: the shallower repository comes first.
      {{multiID, {"tools"}}, "tools", "c-multi", "main", {}},
      {{multiID, {"libs", "core"}}, "core", "c-multi", "main", {}},
      {{detachedID, {}}, "d-detached", "d-detached", std::nullopt, {}},
  };
  ASSERT_EQ(list.repositories.size(), expected.size());
  for (std::size_t index = 0; index < expected.size(); ++index) {
    const auto& got = list.repositories[index];
    EXPECT_EQ(got, expected[index]) << expected[index].name << ": " << got.name << " " << got.workspaceName
                                    << " " << got.branch.value_or("(none)") << " " << got.ref.path.size()
                                    << " " << got.workspacePrefix.size();
  }
}

TEST_F(GitRepositoryListTest, NoWorkspacesAnswerAnEmptyListAndAnEmptyPayloadIsMalformed) {
  EXPECT_TRUE(answerOf<contracts::ListRepositoriesResponse>(call(MessageType::gitRepositories, "{}"))
                  .repositories.empty());
  EXPECT_EQ(codeOf(call(MessageType::gitRepositories, "")), "MALFORMED_MESSAGE");
}

}  // namespace
}  // namespace qv::agent::testing
