// What the access journal records of a git request: the workspace, the file or else the repository
// folder, and the one field of the request that says what it did.
#include <gtest/gtest.h>

#include "AgentCore/JournalPrinting.h"
#include "AgentCore/journal/AccessSubjects.h"

namespace qv::agent {
namespace {

constexpr const char* workspaceText = "0E4C2B8A-1D2F-4F6A-9B3C-5D7E8F901A2B";

TEST(GitAccessSubjectsTest, EachRequestNamesItsPlaceAndWhatItDid) {
  const std::string workspace = R"("workspace":"0e4c2b8a-1d2f-4f6a-9b3c-5d7e8f901a2b")";
  const struct {
    MessageType type;
    std::string keys;
    std::optional<std::string> path, detail;
  } cases[] = {
      {MessageType::gitDiff, R"("path":"src/a.c","commit":"abc123","repository":["tools"])", "src/a.c",
       "abc123"},
      {MessageType::gitStatus, R"("repository":["tools","lib"])", "tools/lib", std::nullopt},
      {MessageType::gitStatus, R"("repository":[],"path":"")", std::nullopt, std::nullopt},
      {MessageType::gitStage, R"("paths":["a.txt","b.txt"],"stage":true)", std::nullopt, "a.txt/b.txt"},
      {MessageType::gitDiscard, R"("entries":[{"path":"a.txt","scope":"all"}],"paths":[])", std::nullopt,
       std::nullopt},
      {MessageType::gitCommit, R"("message":"")", std::nullopt, std::nullopt},
      {MessageType::gitCommit, R"("message":"Fix the build","commit":"abc")", std::nullopt, "Fix the build"},
      {MessageType::gitSwitchBranch, R"("branch":"dev","name":"other")", std::nullopt, "dev"},
      {MessageType::gitCreateBranch, R"("name":"feature","branch":"other")", std::nullopt, "feature"},
      {MessageType::gitCommitAction, R"("commit":"HEAD~1","action":"revert")", std::nullopt, "HEAD~1"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.keys);
    const auto bytes = Bytes::fromText("{" + workspace + "," + row.keys + "}");
    EXPECT_EQ(AccessSubjects::git(PeekedRequest{row.type, bytes.span(), false}),
              (AccessSubject{.workspace = workspaceText, .path = row.path, .detail = row.detail}));
  }
  // Nothing is peeked from a binary payload, a payload that is no object or a mistyped key.
  for (const auto& [json, binary] : std::vector<std::pair<std::string, bool>>{
           {"{" + workspace + "}", true}, {"[1]", false}, {R"({"repository":"tools"})", false}}) {
    const auto bytes = Bytes::fromText(json);
    EXPECT_EQ(AccessSubjects::git(PeekedRequest{MessageType::gitStatus, bytes.span(), binary}), std::nullopt)
        << json;
  }
}

}  // namespace
}  // namespace qv::agent
