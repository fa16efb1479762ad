// The hand-off script: its exact text, its private file, and a real shell running it.
#include "AIService/records/TerminalHandoff.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <asio/io_context.hpp>
#include <fstream>
#include <sstream>

#include "AIService/records/RecordFixtures.h"
#include "support/Harness.h"

namespace qv::ai {
namespace {

namespace fs = std::filesystem;

class RecordingOpener final : public TerminalOpening {
 public:
  concurrency::Async<void> open(fs::path script) override {
    opened.push_back(std::move(script));
    co_return;
  }
  std::vector<fs::path> opened;
};

std::string readAll(const fs::path& file) {
  std::ifstream stream(file, std::ios::binary);
  std::stringstream text;
  text << stream.rdbuf();
  return text.str();
}

TEST(TerminalHandoff, QuotesEveryWordOfTheScript) {
  TerminalHandoff handoff{"/home/me/it's here", "claude", {"--resume", "", "a $b\\c"}};
  EXPECT_EQ(handoff.script(),
            "#!/bin/sh\nrm -f \"$0\"\ncd '/home/me/it'\\''s here' || exit 1\n"
            "exec 'claude' '--resume' '' 'a $b\\c'\n");
  EXPECT_EQ((TerminalHandoff{"/w", "codex", {}}).script(), "#!/bin/sh\nrm -f \"$0\"\ncd '/w' || exit 1\nexec 'codex'\n");
  EXPECT_EQ(obstacleText(TerminalHandoffObstacle::ambiguous), "Several copies of the tool in this folder");
  EXPECT_EQ(obstacleText(TerminalHandoffObstacle::toolCannotContinue), "The tool cannot continue a conversation");
  EXPECT_EQ(obstacleText(TerminalHandoffObstacle::conversationNotFound), "The conversation was not found");
  EXPECT_EQ(obstacleText(TerminalHandoffObstacle::folderUnknown), "The session's folder is unknown");
}

TEST(TerminalHandoff, TheScriptStartsTheToolInItsFolderWithItsExactArgumentsAndDeletesItself) {
  qv::test::TemporaryFolder folder;
  const auto work = folder.path() / "my 'quoted' project";
  fs::create_directories(work);
  const auto output = folder.path() / "seen";
  const auto tool = folder.path() / "fake tool";
  testing::writeFile(tool, "#!/bin/sh\npwd > \"$SEEN\"\nfor word in \"$@\"; do printf '<%s>\\n' \"$word\"; done >> \"$SEEN\"\n");
  fs::permissions(tool, fs::perms::owner_all);

  asio::io_context context;
  auto opener = std::make_shared<RecordingOpener>();
  TerminalHandoffWriter writer(folder.path() / "handoff", opener);
  TerminalHandoff handoff{work.string(), tool.string(), {"--resume", "it's $HOME", ""}};
  EXPECT_TRUE(concurrency::testing::runToEnd(context, writer.open(handoff)));
  EXPECT_TRUE(concurrency::testing::runToEnd(context, writer.open(handoff)));
  ASSERT_EQ(opener->opened.size(), 2u);
  EXPECT_NE(opener->opened[0], opener->opened[1]);
  const auto script = opener->opened[0];
  EXPECT_TRUE(script.filename().string().starts_with("quorvantel-continue-"));
  struct stat status {};
  ASSERT_EQ(::stat(script.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat(writer.directory().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0700u);

  const std::string command = "SEEN='" + output.string() + "' /bin/sh '" + script.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(readAll(output), work.string() + "\n<--resume>\n<it's $HOME>\n<>\n");
  EXPECT_FALSE(fs::exists(script));
}

TEST(TerminalHandoff, RefusesAFolderItCannotMakePrivate) {
  qv::test::TemporaryFolder folder;
  auto opener = std::make_shared<RecordingOpener>();
  asio::io_context context;
  const auto open = folder.path() / "open";
  fs::create_directories(open);
  fs::permissions(open, fs::perms::all);
  const auto link = folder.path() / "link";
  fs::create_directory_symlink(folder.path(), link);
  for (const auto& directory : {folder.path() / "missing" / "deeper", open, link}) {
    TerminalHandoffWriter writer(directory, opener);
    EXPECT_FALSE(concurrency::testing::runToEnd(context, writer.open({"/", "tool", {}}))) << directory;
  }
  EXPECT_TRUE(opener->opened.empty());
}

}  // namespace
}  // namespace qv::ai
