// The search list, finding executables among folders and files that are not, and version probes of
// real child processes that answer, fail, hang or leave a child holding the pipe.
#include "AIService/ToolLocator.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "../support/PinnedAITools.h"
#include "../support/TemporaryFolder.h"

namespace qv::ai {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string script(const fs::path& file, const std::string& body, fs::perms mode = fs::perms::owner_all) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(file, mode);
  return file.string();
}

TEST(ToolLocatorSearchPaths, KeepsPathOrderDropsEmptyAndRepeatedFolders) {
  auto folders = ToolLocator::searchList("/a::/usr/bin:rel:/a:", "/home/u");
  const std::vector<std::string> expected{"/a",
                                          "/usr/bin",
                                          "rel",
                                          "/opt/homebrew/bin",
                                          "/usr/local/bin",
                                          "/bin",
                                          "/home/u/.local/bin",
                                          "/home/u/.bun/bin",
                                          "/home/u/.cargo/bin",
                                          "/home/u/.grok/bin"};
  EXPECT_EQ(folders, expected);
  EXPECT_EQ(ToolLocator::searchList(std::nullopt, "/h").front(), "/opt/homebrew/bin");
}

TEST(ToolLocator, FindsTheFirstExecutableFileAndSkipsFoldersAndPlainFiles) {
  test::TemporaryFolder temporary;
  const auto first = temporary.path() / "first", second = temporary.path() / "second",
             third = temporary.path() / "third";
  fs::create_directories(first / "tool");                                       // a folder bearing the name
  script(second / "tool", "", fs::perms::owner_read | fs::perms::owner_write);  // not executable
  const auto found = script(third / "tool", "");
  const auto shadowed = script(temporary.path() / "fourth" / "tool", "");
  ToolLocator locator{
      {first.string(), second.string(), third.string(), (temporary.path() / "fourth").string()}};
  EXPECT_EQ(locator.locate("tool"), found);
  EXPECT_FALSE(locator.locate("missing"));
  EXPECT_FALSE(locator.locate(""));
  // A path is judged as written, never searched for.
  EXPECT_EQ(locator.locate(shadowed), shadowed);
  EXPECT_FALSE(locator.locate((second / "tool").string()));
  EXPECT_FALSE(locator.locate("./tool"));
}

TEST(ToolLocatorVersion, ReadsTheFirstNonBlankLineWhateverTheExitStatus) {
  test::TemporaryFolder temporary;
  struct Case {
    const char* body;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"printf '\\n  \\n \\t 2.1.0 (tool)  \\nmore\\n'", "2.1.0 (tool)"},
      {"echo 'v9' >&2; exit 3", "v9"},
      {"printf '\\n\\n'", std::nullopt},
      {"exit 0", std::nullopt},
      // Only the first 4096 bytes are read.
      {"head -c 5000 /dev/zero | tr '\\0' ' '; echo late", std::nullopt},
  };
  for (const auto& [body, expected] : cases) {
    const auto tool = script(temporary.path() / "tool", body);
    EXPECT_EQ(ToolLocator::version(tool, {"--version"}), expected) << body;
  }
  EXPECT_FALSE(ToolLocator::version((temporary.path() / "absent").string(), {}));
}

TEST(ToolLocatorVersion, KillsAndReapsAProbeThatHangs) {
  test::TemporaryFolder temporary;
  const auto pidFile = temporary.path() / "pid";
  const auto tool = script(temporary.path() / "hang", "echo $$ > '" + pidFile.string() + "'; exec sleep 30");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(ToolLocator::version(tool, {}, 300ms));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  pid_t pid = 0;
  std::ifstream(pidFile) >> pid;
  ASSERT_GT(pid, 0);
  // Reaped: the pid no longer names a child of ours.
  EXPECT_EQ(::kill(pid, 0), -1);
}

TEST(ToolLocatorVersion, AProbeWhoseChildKeepsThePipeOpenIsKilledAtTheLimit) {
  test::TemporaryFolder temporary;
  const auto pidFile = temporary.path() / "child";
  // The tool prints its version and exits at once; its child holds the pipe past the limit.
  const auto tool = script(temporary.path() / "holder",
                           "echo 1.0; sleep 30 & echo $! > '" + pidFile.string() + "'; exit 0");
  // A limit that a loaded machine cannot cut before the script has written the pid.
  EXPECT_FALSE(ToolLocator::version(tool, {}, 1s));
  pid_t child = 0;
  std::ifstream(pidFile) >> child;
  ASSERT_GT(child, 0);
  // The probe kills only its own process: the child is left alone.
  EXPECT_EQ(::kill(child, 0), 0);
  ::kill(child, SIGKILL);
}

// The real tools, found on their folder alone and asked for their versions with a throw-away HOME (some
// tools write there when asked) and no network.
TEST(ToolLocatorLive, FindsThePinnedToolsAndReadsTheirVersions) {
  const auto bin = test::pinnedAIToolsBin();
  if (!bin) GTEST_SKIP() << test::pinnedAIToolsMissing;
  if (std::getenv("QV_PRIVATE_NETWORK") == nullptr)
    GTEST_SKIP() << "real tools run only in a private network namespace (ctest's AIService_live, as root)";
  test::TemporaryFolder home;
  // Codex refuses a home of its own under the system temporary folder.
  std::string codexPattern = (fs::current_path() / "codex-home-XXXXXX").string();
  ASSERT_NE(::mkdtemp(codexPattern.data()), nullptr);
  const fs::path codexHome = codexPattern;
  // The probe's child inherits the environment; the live run holds no other thread that reads it.
  const std::string ownHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("CODEX_HOME", codexHome.c_str(), 1);
  const ToolLocator locator{{bin->string()}};
  const std::vector<std::pair<std::string, std::string>> tools = {
      {"claude", "2.1.349"}, {"codex", "0.177.3"},   {"gemini", "0.72.0"},
      {"qwen", "0.15.10"},   {"opencode", "1.19.5"}, {"grok", "1.0.1"}};
  for (const auto& [name, version] : tools) {
    const auto found = locator.locate(name);
    ASSERT_TRUE(found) << name;
    const auto read = ToolLocator::version(*found, {"--version"}, 20s);
    ASSERT_TRUE(read) << name;
    EXPECT_NE(read->find(version), std::string::npos) << name << ": " << *read;
  }
  ::setenv("HOME", ownHome.c_str(), 1);
  ::unsetenv("CODEX_HOME");
  fs::remove_all(codexHome);
}

}  // namespace
}  // namespace qv::ai
