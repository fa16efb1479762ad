// The owner's AI tools through the real headless program: a tool added by hand is still there after a
// restart, a profile is not installed from piped input, and the archive of finished sessions is cleared.
#include <gtest/gtest.h>

#include <fstream>

#include "AIService/SessionArchive.h"
#include "AgentProgram.h"
#include "support/TemporaryFolder.h"

namespace qv::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(AIToolsProgram, TheOwnerManagesAIToolsFromTheAgentsTerminal) {
  test::TemporaryFolder home;
  const auto profile = home.path() / "sh-profile.json";
  std::ofstream(profile) << R"({"formatVersion":1,"tool":"shelltool","detect":{"command":"/bin/sh"}})";
  ai::SessionArchive archive(home.path() / "data" / "Quorvantel Agent" / "ai-archive", {});
  ai::ArchivedSession finished;
  finished.id = qv::Uuid::random();
  ASSERT_TRUE(archive.store(finished));

  {
    AgentProgram agent(home.path(), {"--headless"});
    agent.type("ai tool add handmade \"Hand Made\" /bin/sh");
    ASSERT_TRUE(agent.waitForLine("^added the AI tool handmade$")) << agent.printed();
    agent.type("ai profile install " + profile.string());
    EXPECT_TRUE(agent.waitForLine("^Install the profile \u201Cshelltool\u201D\\?$")) << agent.printed();
    EXPECT_TRUE(agent.waitForLine("^Not installed: standard input is not a terminal")) << agent.printed();
    EXPECT_TRUE(agent.waitForLine("^the profile was not installed$")) << agent.printed();
    agent.type("ai archive clear");
    EXPECT_TRUE(agent.waitForLine("^the archive of AI session transcripts was cleared$")) << agent.printed();
    EXPECT_EQ(archive.count(), 0);
    agent.type("quit");
    EXPECT_TRUE(agent.waitForLine("^stopped$", 30s)) << agent.printed();
  }
  EXPECT_FALSE(fs::exists(home.path() / "data" / "Quorvantel Agent" / "ai-profiles" / "shelltool.json"));

  AgentProgram restarted(home.path(), {"--headless"});
  restarted.type("ai tools");
  ASSERT_TRUE(restarted.waitForLine("^  handmade  Hand Made  /bin/sh$", 60s)) << restarted.printed();
  // Listed twice: found on this computer by its adapter, and among the tools added by hand.
  const auto printed = restarted.printed();
  std::size_t listed = 0;
  for (auto at = printed.find("\n  handmade  Hand Made"); at != std::string::npos;
       at = printed.find("\n  handmade  Hand Made", at + 1))
    ++listed;
  EXPECT_EQ(listed, 2U) << printed;
  restarted.type("quit");
  EXPECT_TRUE(restarted.waitForLine("^stopped$", 30s)) << restarted.printed();
}

}  // namespace
}  // namespace qv::app
