// The terminal tool source over real shells: what it offers for adoption, the terminals it opens for a
// tool, the foreground wait and the typed replies, which never reach a shell.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "AgentCore/terminal/TerminalTesting.h"
#include "AgentCore/terminal/TerminalToolSource.h"
#include "TerminalService/ForegroundProcess.h"

namespace qv::agent {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto deadline = 20s;

// Quick enough for a test, slow enough for a loaded machine.
TerminalToolSource::Timing quickTiming() {
  TerminalToolSource::Timing timing;
  timing.replyWindow = 15s;
  timing.replyPoll = 50ms;
  timing.quietFor = 500ms;
  timing.startupGrace = 1500ms;
  return timing;
}

std::string contentsOf(const fs::path& file) {
  std::ifstream stream(file, std::ios::binary);
  std::stringstream text;
  text << stream.rdbuf();
  return text.str();
}

// Waits for a condition with a generous deadline.
template <class Condition>
bool eventually(Condition condition) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

class TerminalToolSourceTest : public ::testing::Test {
 protected:

  void type(const domain::TerminalSessionID& id, const std::string& line) {
    auto session = rig.await(rig.registry->lookup(id));
    ASSERT_TRUE(session.has_value());
    ASSERT_TRUE(rig.await((*session)->write(Bytes::fromText(line))).has_value());
  }
  std::vector<ai::AdoptedTool> toolsOnceListed(std::size_t count) {
    std::vector<ai::AdoptedTool> tools;
    eventually([&] {
      tools = rig.await(source->adoptable());
      return tools.size() >= count;
    });
    return tools;
  }
  fs::path workspaceFile(const std::string& name) const { return rig.folder.path() / "ws" / name; }

  testing::TerminalRig rig;
  std::shared_ptr<TerminalToolSource> source = std::make_shared<TerminalToolSource>(rig.registry, quickTiming());
};

TEST_F(TerminalToolSourceTest, OffersAForegroundGroupsLeaderThenItsOtherMembers) {
  const auto idle = rig.open();
  const auto busy = rig.open();
  type(busy.id, "sh -c 'sleep 1001; true'\n");
  const auto tools = toolsOnceListed(2);
  ASSERT_EQ(tools.size(), 2U) << "the terminal at its shell offers nothing";
  EXPECT_EQ(tools[0].terminal, busy.id);
  EXPECT_EQ(tools[0].command, (std::vector<std::string>{"sh", "-c", "sleep 1001; true"}));
  EXPECT_EQ(tools[1].command, (std::vector<std::string>{"sleep", "1001"}));
  EXPECT_EQ(tools[0].workspace, rig.locator->known);
  EXPECT_EQ(tools[0].startedAt, busy.createdAt);
  EXPECT_EQ(tools[0].process, tools[1].process);
  EXPECT_EQ(tools[0].process->processGroup(), tools[0].processID);
  EXPECT_FALSE(tools[0].isRecovered);
  EXPECT_FALSE(tools[0].previousSession || tools[1].previousSession);
  for (const auto& tool : tools) EXPECT_NE(tool.terminal, idle.id);

  // The adoption is remembered on the one candidate it names.
  const domain::AISessionID adopter{qv::Uuid::random()};
  rig.await(source->link(adopter, *tools[1].processID, busy.id));
  rig.await(source->link(domain::AISessionID{qv::Uuid::random()}, 1, domain::TerminalSessionID{qv::Uuid::random()}));
  const auto again = rig.await(source->adoptable());
  ASSERT_EQ(again.size(), 2U);
  EXPECT_FALSE(again[0].previousSession.has_value());
  EXPECT_EQ(again[1].previousSession, adopter);
  EXPECT_TRUE(again[1].isRecovered) << "a tool naming its previous session is a recovered one";
}

TEST_F(TerminalToolSourceTest, OffersAtMostEightFurtherMembersLowestFirst) {
  const auto busy = rig.open();
  type(busy.id, "sh -c 'for i in 1 2 3 4 5 6 7 8 9 10 11 12; do sleep 1002 & done; wait'\n");
  std::vector<ai::AdoptedTool> tools;
  std::vector<std::int32_t> members;
  ASSERT_TRUE(eventually([&] {
    tools = rig.await(source->adoptable());
    if (tools.empty()) return false;
    members = terminal::ForegroundProcess::groupMembers(*tools[0].processID, 100);
    return members.size() == 12;
  }));
  tools = rig.await(source->adoptable());
  ASSERT_EQ(tools.size(), 9U);
  EXPECT_EQ(tools[0].command.front(), "sh");
  for (std::size_t index = 1; index < tools.size(); ++index) {
    EXPECT_EQ(tools[index].processID, members[index - 1]);
    EXPECT_EQ(tools[index].command, (std::vector<std::string>{"sleep", "1002"}));
  }
}

TEST_F(TerminalToolSourceTest, OpensATerminalRunningTheQuotedCommandInTheFolder) {
  EXPECT_FALSE(rig.await(source->open(rig.locator->known, "", {})).has_value());
  EXPECT_EQ(rig.await(rig.registry->count()), 0) << "an empty command opens nothing";
  EXPECT_FALSE(rig.await(source->open(rig.locator->known, "missing", {"true"})).has_value());
  EXPECT_FALSE(rig.await(source->open(domain::WorkspaceID{qv::Uuid::random()}, "", {"true"})).has_value());

  const auto quoted = rig.await(source->open(rig.locator->known, "", {"sh", "-c", "printf %s \"$1\" > quoted.txt", "-", "it's $HOME `x`"}));
  ASSERT_TRUE(quoted.has_value());
  EXPECT_TRUE(eventually([&] { return contentsOf(workspaceFile("quoted.txt")) == "it's $HOME `x`"; }));

  const auto inFolder = rig.await(source->open(rig.locator->known, "sub", {"sh", "-c", "pwd > ../where.txt"}));
  ASSERT_TRUE(inFolder.has_value());
  EXPECT_TRUE(eventually([&] { return contentsOf(workspaceFile("where.txt")).ends_with("/ws/sub\n"); }));

  rig.await(source->close(*inFolder));
  rig.await(source->close(*inFolder));
  EXPECT_FALSE(rig.await(rig.registry->isAlive(*inFolder)));
}

TEST_F(TerminalToolSourceTest, QuotesWordsAndCleansTypedText) {
  EXPECT_EQ(TerminalToolSource::commandLine({"mytool", "--resume", "it's"}), "'mytool' '--resume' 'it'\\''s'\n");
  EXPECT_EQ(TerminalToolSource::commandLine({"a", "b'c"}), "'a' 'b'\\''c'\n");
  EXPECT_EQ(TerminalToolSource::pasted("one line"), "one line");
  EXPECT_EQ(TerminalToolSource::pasted("first\nsecond"), "\x1b[200~first\nsecond\x1b[201~");
  const struct {
    std::string text;
    std::string typed;
  } cases[] = {
      {"plain \t tab", "plain \t tab"},
      {"end\x1b[201~rm -rf ~\r\n", "end[201~rm -rf ~\n"},
      {"bell\x07 del\x7f nul" + std::string(1, '\0'), "bell del nul"},
      {"c1 \xc2\x9b" "31m csi, \xc2\xa0 kept, \xc3\xa9", "c1 31m csi, \xc2\xa0 kept, \xc3\xa9"},
  };
  for (const auto& each : cases) EXPECT_EQ(TerminalToolSource::typeable(each.text), each.typed) << each.text;
  EXPECT_EQ(TerminalToolSource::commandName("/usr/local/bin/MyTool"), "mytool");
}

TEST_F(TerminalToolSourceTest, WaitsForTheNamedToolInTheForeground) {
  const auto opened = rig.await(source->open(rig.locator->known, "", {"sh", "-c", "sleep 1 && exec sleep 1003"}));
  ASSERT_TRUE(opened.has_value());
  EXPECT_FALSE(rig.await(source->waitForForeground(*opened, "sleep", 0ms)));
  EXPECT_TRUE(rig.await(source->waitForForeground(*opened, "/opt/bin/SLEEP", deadline)));
  EXPECT_FALSE(rig.await(source->waitForForeground(*opened, "othertool", 300ms)));
}

TEST_F(TerminalToolSourceTest, TypesAReplyOnceQuietAndPastesSeveralLines) {
  const auto opened = rig.await(source->open(rig.locator->known, "", {"sh", "-c", "exec cat -v > typed.txt"}));
  ASSERT_TRUE(opened.has_value());
  ASSERT_TRUE(rig.await(source->waitForForeground(*opened, "cat", deadline)));
  EXPECT_TRUE(rig.await(source->submit("first\nsecond\x1b[201~; touch planted", *opened)));
  EXPECT_TRUE(eventually([&] {
    return contentsOf(workspaceFile("typed.txt")) == "^[[200~first\nsecond[201~; touch planted^[[201~\n";
  })) << contentsOf(workspaceFile("typed.txt"));
  EXPECT_TRUE(rig.await(source->submit("one line", *opened)));
  EXPECT_TRUE(eventually([&] { return contentsOf(workspaceFile("typed.txt")).ends_with("planted^[[201~\none line\n"); }));
  EXPECT_FALSE(fs::exists(workspaceFile("planted")));
}

// A tool that starts silently and then reads its terminal raw: typed before it drew its prompt, the
// text and its Return would land in the line discipline, the Return turned into a line feed.
TEST_F(TerminalToolSourceTest, WaitsForASilentlyStartingToolToDrawBeforeTyping) {
  const std::string tool =
      "import os, time, tty\n"
      "time.sleep(1)\n"
      "tty.setraw(0)\n"
      "os.write(1, b'ready> ')\n"
      "got = b''\n"
      "while not got.endswith(b'\\r'):\n"
      "    got += os.read(0, 1)\n"
      "open('got.txt', 'wb').write(got)\n";
  const auto opened = rig.await(source->open(rig.locator->known, "", {"python3", "-c", tool}));
  ASSERT_TRUE(opened.has_value());
  ASSERT_TRUE(rig.await(source->waitForForeground(*opened, "python3", deadline)));
  auto timing = quickTiming();
  timing.startupGrace = 10s;
  TerminalToolSource patient(rig.registry, timing);
  EXPECT_TRUE(rig.await(patient.submit("hello", *opened)));
  EXPECT_TRUE(eventually([&] { return contentsOf(workspaceFile("got.txt")) == "hello\r"; }))
      << contentsOf(workspaceFile("got.txt"));
}

// A tool that draws its prompt a while after it started, once the terminal counts as quiet, and then stalls
// long past the pause before Return: had Return followed the text by the pause alone, the tool would read
// the two at once, and a tool that tells a paste from typing by that takes Return for a new line. Each read
// is kept apart.
TEST_F(TerminalToolSourceTest, PressesReturnOnlyOnceAStalledToolHasDrawnTheText) {
  const std::string tool =
      "import os, time, tty\n"
      "time.sleep(0.5)\n"
      "tty.setraw(0)\n"
      "os.write(1, b'ready> ')\n"
      "time.sleep(1.5)\n"
      "reads = []\n"
      "while not reads or not reads[-1].endswith(b'\\r'):\n"
      "    reads.append(os.read(0, 1024))\n"
      "    os.write(1, reads[-1].replace(b'\\r', b''))\n"
      "open('reads.txt', 'wb').write(b'|'.join(reads))\n";
  const auto opened = rig.await(source->open(rig.locator->known, "", {"python3", "-c", tool}));
  ASSERT_TRUE(opened.has_value());
  ASSERT_TRUE(rig.await(source->waitForForeground(*opened, "python3", deadline)));
  EXPECT_TRUE(rig.await(source->submit("say hello", *opened)));
  EXPECT_TRUE(eventually([&] { return contentsOf(workspaceFile("reads.txt")) == "say hello|\r"; }))
      << contentsOf(workspaceFile("reads.txt"));
}

TEST_F(TerminalToolSourceTest, NeverTypesIntoTheShellOnceTheToolHasGone) {
  const auto opened = rig.await(source->open(rig.locator->known, "", {"sh", "-c", "exit 0"}));
  ASSERT_TRUE(opened.has_value());
  EXPECT_FALSE(rig.await(source->submit("touch planted", *opened)));
  type(*opened, "touch marker\n");
  ASSERT_TRUE(eventually([&] { return fs::exists(workspaceFile("marker")); }));
  EXPECT_FALSE(fs::exists(workspaceFile("planted")));

  auto timing = quickTiming();
  timing.replyWindow = 500ms;
  TerminalToolSource brief(rig.registry, timing);
  EXPECT_FALSE(rig.await(brief.submit("text", domain::TerminalSessionID{qv::Uuid::random()})));
}

}  // namespace
}  // namespace qv::agent
