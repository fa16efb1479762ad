// The port reaches the same operations as the wire, with the operation tokens of its own caller.
#include <gtest/gtest.h>

#include "AgentCore/git/GitServiceBinding.h"
#include "AgentCore/git/GitServiceFixture.h"

namespace qv::agent::testing {
namespace {

using wire::MessageType;

class GitServiceBindingTest : public GitServiceFixture {};

TEST_F(GitServiceBindingTest, ThePortRunsTheServicesOperationsWithItsOwnTokens) {
  auto repo = repository();
  auto workspace = share(repo);
  GitServiceBinding port(service, domain::DeviceID{"LOCAL"}, context_.get_executor());
  sh(repo, "echo b >> a.txt");
  auto staged = await(port.stage({workspace, std::nullopt, {"a.txt"}, true, "T"}));
  ASSERT_TRUE(staged);
  EXPECT_EQ(staged->status.staged.size(), 1u);
  auto committed = await(port.commit({workspace, std::nullopt, "through the port", "T"}));
  ASSERT_TRUE(committed);
  EXPECT_TRUE(committed->commit);
  auto repeated = await(port.commit({workspace, std::nullopt, "through the port", "T"}));
  ASSERT_TRUE(repeated);
  EXPECT_FALSE(repeated->commit);
  // The same token from a device is a new operation.
  EXPECT_EQ(codeOf(call(MessageType::gitCommit, "{" + ref(workspace) + R"(,"message":"again","token":"T"})")),
            "NOTHING_STAGED");
  auto listed = await(port.repositories({}));
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->repositories.size(), 1u);
  contracts::GitHistoryRequest elsewhere;
  elsewhere.workspace = qv::Uuid::random();
  elsewhere.limit = 5;
  auto missing = await(port.history(elsewhere));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(std::holds_alternative<domain::GitServiceErrorCase::notARepository>(missing.error()));
}

}  // namespace
}  // namespace qv::agent::testing
