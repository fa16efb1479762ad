// Line classifiers of tool screens, the chrome of a screen, and the reading of a tool's progress.
#include <gtest/gtest.h>

#include "ScreenFixture.h"
#include "domain/ToolChrome.h"
#include "domain/ToolProgress.h"
#include "domain/ToolScreen.h"

namespace qv::domain {
namespace {

using Strings = std::vector<std::string>;
using test::screenOf;

TEST(ToolScreen, LineClassifiers) {
  EXPECT_EQ(ToolScreen::statusLine("✻ Thinking… (12s · esc to interrupt)"),
            (ToolScreen::Status{"Thinking…", "12s · esc to interrupt"}));
  EXPECT_EQ(ToolScreen::statusLine("  * Reading the files…  "),
            (ToolScreen::Status{"Reading the files…", std::nullopt}));
  EXPECT_EQ(ToolScreen::statusLine("✻ Reading all the files…"), std::nullopt);
  EXPECT_EQ(ToolScreen::statusLine("✻ Thinking… later"), std::nullopt);
  EXPECT_EQ(ToolScreen::statusLine("Thinking…"), std::nullopt);

  EXPECT_TRUE(ToolScreen::isActivityLine("● Reading 3 files 2.5s"));
  EXPECT_TRUE(ToolScreen::isActivityLine("Press esc, 300ms"));
  EXPECT_FALSE(ToolScreen::isActivityLine("● Done in 12s?"));
  EXPECT_FALSE(ToolScreen::isActivityLine("took 12s"));
  EXPECT_FALSE(ToolScreen::isRule("--"));
  EXPECT_TRUE(ToolScreen::isRule(" --- "));
  EXPECT_TRUE(ToolScreen::isKeyHint("Update the table"));
  EXPECT_TRUE(ToolScreen::isChrome("› draft"));
  EXPECT_EQ(ToolScreen::trimmingTrailingChrome({"  ", "", "---"}), Strings{});
  EXPECT_EQ(ToolScreen::trimmingTrailingChrome({"answer", "esc to cancel"}), Strings{"answer"});

  const std::vector<std::pair<std::string, bool>> more = {{"↓", true},
                                                          {"↑ 12 more lines", true},
                                                          {"↓ 1 more line", true},
                                                          {"↓ 3 more l ↓", true},
                                                          {"↓ 3 more lin and more", false},
                                                          {"→ 3 more lines", false},
                                                          {"↓ three more", false}};
  for (const auto& [text, expected] : more) EXPECT_EQ(ToolScreen::isMoreLinesHint(text), expected) << text;
  const std::vector<std::pair<std::string, bool>> navigation = {
      {"  Next ", true},           {"— Next —", true},
      {"Type something.", true},   {"— Type something. —", false},
      {"• Chat about this", true}, {"Notes: none", true},
      {"↓ 4 more lines", true},    {"Nextly", false}};
  for (const auto& [text, expected] : navigation)
    EXPECT_EQ(ToolScreen::isNavigationOption(text), expected) << text;
  EXPECT_TRUE(ToolScreen::isCollapsedOutput("  [… 12 lines]"));
  EXPECT_TRUE(ToolScreen::isCollapsedOutput("… 3 lines hidden"));
  EXPECT_FALSE(ToolScreen::isCollapsedOutput("hidden … lines"));
}

TEST(ToolChrome, ChromeAndWriteInOptions) {
  for (const char* line :
       {"", "   ", "╭────╮", "⠋⠙⠹", "  ESC TO INTERRUPT", "tab to cycle · shift+tab to cycle modes"})
    EXPECT_TRUE(ToolChrome::isChrome(line)) << line;
  EXPECT_FALSE(ToolChrome::isChrome("a"));
  for (const char* line :
       {"❯ 4. Type something.", "❯ [ ] 4. Type something.", "  4. ☐ Type something", "5) [ ] Write-in"})
    EXPECT_TRUE(ToolChrome::isWriteInOption(line)) << line;
  for (const char* line : {"4 Type something", "4.", "2. Use SQLite"})
    EXPECT_FALSE(ToolChrome::isWriteInOption(line)) << line;
  EXPECT_EQ(
      ToolChrome::trimmingTrailer("Which?\n1. A\n2. B\n3. Type something.\nEnter to select · Esc to cancel"),
      "Which?\n1. A\n2. B");
  EXPECT_EQ(ToolChrome::trimmingTrailer("───\n\n? for shortcuts"), std::nullopt);
  EXPECT_EQ(ToolChrome::lastContentLine({"the answer", "", "? for shortcuts"}), "the answer");
}

TEST(ToolProgressReader, BusyScreensAndWhatTheyShow) {
  const Strings box = {"✻ Pondering… (3s · esc to interrupt)", "────────────", "❯ "};
  const ToolProgress status{"Pondering…", "3s · esc to interrupt", {}, {}, {}};
  EXPECT_EQ(ToolProgressReader::read(screenOf(box)),
            ToolProgressReading{ToolProgressReadingCase::busy{status}});

  Strings call = {"⏺ Bash(npm test)", "  ⎿  3 passing"};
  call.insert(call.end(), box.begin(), box.end());
  const ToolProgress action{"Pondering…", "3s · esc to interrupt", "Bash(npm test)", "3 passing", {}};
  EXPECT_EQ(ToolProgressReader::read(screenOf(call)),
            ToolProgressReading{ToolProgressReadingCase::busy{action}});

  Strings message = {"⏺ I will fix the parser", "  and then the cache.", ""};
  message.insert(message.end(), box.begin(), box.end());
  EXPECT_EQ(progress(ToolProgressReader::read(screenOf(message)), false)->text,
            "I will fix the parser\nand then the cache.");

  Strings prompted = {"⏺ Bash(ls)", "❯ also this", ""};
  prompted.insert(prompted.end(), box.begin(), box.end());
  const auto onlyStatus = progress(ToolProgressReader::read(screenOf(prompted)), false);
  EXPECT_EQ(onlyStatus->action, std::nullopt);
  EXPECT_EQ(onlyStatus->text, std::nullopt);

  EXPECT_EQ(ToolProgressReader::read(screenOf({"answer", "  ↑ to edit queued messages", "? for shortcuts"})),
            ToolProgressReading{ToolProgressReadingCase::busy{}});
  EXPECT_EQ(ToolProgressReader::read(screenOf({"⠙ Working [stop]"})),
            ToolProgressReading{ToolProgressReadingCase::busy{}});
}

TEST(ToolProgressReader, IdleAndUnrecognisedScreens) {
  const std::vector<std::pair<std::string, ToolProgressReading>> cases = {
      {"", ToolProgressReadingCase::unrecognized{}},
      {screenOf({"Thinking (esc to interrupt)", "Esc to cancel"}), ToolProgressReadingCase::idle{}},
      {screenOf({"> ", "? for shortcuts"}), ToolProgressReadingCase::idle{}},
      {screenOf({"done", "  auto mode on"}), ToolProgressReadingCase::idle{}},
      {screenOf({"shift+tab:mode  ctrl+c:cancel"}), ToolProgressReadingCase::unrecognized{}},
      {screenOf({"shift+tab:mode"}), ToolProgressReadingCase::idle{}},
      {screenOf({"just some output"}), ToolProgressReadingCase::unrecognized{}},
  };
  for (const auto& [screen, reading] : cases) EXPECT_EQ(ToolProgressReader::read(screen), reading) << screen;
  EXPECT_EQ(progress(ToolProgressReadingCase::unrecognized{}, true), ToolProgress{});
  EXPECT_EQ(progress(ToolProgressReadingCase::unrecognized{}, false), std::nullopt);
  EXPECT_EQ(progress(ToolProgressReadingCase::idle{}, true), std::nullopt);

  EXPECT_TRUE(ToolProgressReader::showsInterruptHint("work\n\nctrl+q to queue\n"));
  EXPECT_FALSE(ToolProgressReader::showsInterruptHint("esc to interrupt\n1\n2\n3\n4\n5\n6\n7\n8\n"));
  EXPECT_EQ(ToolProgressReader::messageBeforeQuestion(screenOf(
                {"⏺ Two ways to go:", "  fast or safe", "", "────────────", "☐ Approach  ✔ Submit"})),
            "Two ways to go:\nfast or safe");
  EXPECT_EQ(
      ToolProgressReader::messageBeforeQuestion(screenOf({"⏺ Read(a.c)", "────────────", "☐ Approach"})),
      std::nullopt);
}

}  // namespace
}  // namespace qv::domain
