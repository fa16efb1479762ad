// The headless screen and the silence watch of a terminal tool: settled changes that ignore spinners and
// counters, the idle check on the injected clock and sleep, screen reads during a flood, a typed reply's
// Return, the size check and the title.
#include <gtest/gtest.h>

#include "AIService/GenericPTYAdapter.h"
#include "AIService/SessionTitle.h"
#include "ToolSessionFakes.h"

namespace qv::ai {
namespace {

using namespace std::chrono_literals;
using testing::SessionFixture;
namespace State = domain::AISessionStateCase;
namespace Wording = domain::SessionWordingCase;

std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(SessionScreenTest, SpinnersAndCountersAreNoChangeAndEveryOtherCharacterIs) {
  SessionScreen screen(80, 40);
  EXPECT_EQ(screen.settledChange(), (SessionScreen::ScreenChange{0, 39, 40, 40}));
  EXPECT_EQ(screen.settledChange(), std::nullopt);
  struct Case {
    const char* output;
    std::optional<SessionScreen::ScreenChange> change;
  };
  const Case cases[] = {
      {"\x1b[3;1H\u280B Thinking 1s", SessionScreen::ScreenChange{2, 2, 1, 40}},
      {"\x1b[3;1H\u2819 Thinking 2s", std::nullopt},
      {"\x1b[3;1H\u2819 Thinking \u00BD\u2166s  ", std::nullopt},
      {"\x1b[3;1H\x1b[2K\u2819 Thinkin", SessionScreen::ScreenChange{2, 2, 1, 40}},
      {"\x1b[5;1HDone\x1b[7;1HNext", SessionScreen::ScreenChange{4, 6, 2, 40}},
  };
  for (const auto& [output, change] : cases) {
    screen.feed(bytesOf(output));
    EXPECT_EQ(screen.settledChange(), change) << output;
  }
  const auto lines = screen.lines();
  ASSERT_EQ(lines.size(), 40u);
  EXPECT_EQ(lines[4], "Done");
  for (const auto& line : lines) EXPECT_FALSE(line.ends_with(' '));
  // Rows the screen lost count as changed.
  screen.resize(80, 30);
  EXPECT_EQ(screen.settledChange(), (SessionScreen::ScreenChange{2, 39, 13, 30}));
}

struct TerminalFixture : SessionFixture {
  // The scripted adapter, or the given one.
  explicit TerminalFixture(SharedAdapter screenAdapter = nullptr) : SessionFixture(ToolChannel::terminal) {
    if (screenAdapter) {
      auto setup = baseSetup(ToolChannel::terminal);
      setup.adapter = std::move(screenAdapter);
      configure(std::move(setup));
    }
    run(session->start());
  }
  // Lets the pending idle check run, after the clock moved on by `waited`.
  void silence(std::chrono::seconds waited) {
    clock->advance(waited);
    sleeps.releaseAll();
    settle();
  }
};

TEST(ToolSessionScreenTest, SilenceOfTwentySecondsWaitsWithTheLastContentLine) {
  TerminalFixture fixture;
  ASSERT_EQ(fixture.sleeps.requested(), std::vector<std::chrono::microseconds>{20s});
  fixture.clock->advance(5s);
  fixture.output("Working on it\r\nAll done\r\n? for shortcuts\r\n");
  ASSERT_EQ(fixture.sleeps.requested().back(), 20s);
  // A check for an older screen does nothing.
  fixture.silence(10s);
  EXPECT_EQ(fixture.state(), domain::AISessionState(State::working{}));
  fixture.output("\x1b[1;1H\u280B");
  fixture.silence(20s);
  EXPECT_EQ(fixture.state(), domain::AISessionState(State::awaitingInput{Wording::tool{"All done"}}));
  EXPECT_EQ(fixture.events->back().pause(), domain::AISessionPause::turnEnded);
  EXPECT_NE(fixture.logLines().back().find("cause silence"), std::string::npos);
}

TEST(ToolSessionScreenTest, ARecognisedRequestWaitsAfterTwoSecondsAndAReplyHoldsTheCheck) {
  TerminalFixture fixture;
  fixture.output("approve high exact rm -rf out\r\n");
  EXPECT_EQ(fixture.sleeps.requested().back(), 2s);
  // Only a spinner turns: no change, no new check.
  const auto checks = fixture.sleeps.requested().size();
  fixture.output("\x1b[5;1H\u2819");
  fixture.output("\x1b[5;1H\u2839");
  EXPECT_EQ(fixture.sleeps.requested().size(), checks);
  fixture.silence(2s);
  const auto request = fixture.run(fixture.session->pending())->request;
  EXPECT_EQ(fixture.state(), domain::AISessionState(State::awaitingApproval{request}));
  EXPECT_NE(fixture.logLines().back().find("silence after a recognized prompt"), std::string::npos);
  ASSERT_TRUE(fixture.run(fixture.session->decide(request.id, domain::ApprovalDecision::reject, domain::DeviceClass::delegated)));
  // Until the tool reacts on screen, silence means nothing.
  fixture.silence(60s);
  EXPECT_EQ(fixture.state(), domain::AISessionState(State::working{}));
}

TEST(ToolSessionScreenTest, TheScreenChangingAwayFromTheRequestResumesWork) {
  TerminalFixture fixture;
  fixture.output("ask Your name?\r\n");
  fixture.silence(2s);
  ASSERT_TRUE(domain::isAwaiting(fixture.state()));
  fixture.output("\x1b[2J\x1b[HThinking\r\n");
  EXPECT_EQ(fixture.state(), domain::AISessionState(State::working{}));
  EXPECT_NE(fixture.logLines().back().find("request input \u2192 none"), std::string::npos);
}

SharedAdapter screenAdapter() {
  GenericPTYAdapter::Settings settings;
  settings.id = "fake";
  settings.locator = ToolLocator{{}};
  return std::make_shared<GenericPTYAdapter>(std::move(settings));
}

// Numbered lines of output filling `bytes`.
std::string linesOf(std::size_t bytes, std::string_view word) {
  std::string text;
  for (int number = 0; text.size() < bytes; ++number) text += std::string(word) + " " + std::to_string(number) + "\r\n";
  return text;
}

TEST(ToolSessionScreenTest, AFloodIsReadOncePerQuarterSecondAndWhatItShowsLastIsRead) {
  TerminalFixture fixture(screenAdapter());
  fixture.output(linesOf(12 * 1024, "compiling"));
  ASSERT_EQ(fixture.sleeps.requested().back(), 20s);
  const auto requested = fixture.sleeps.requested().size();
  // Past 16 KiB within a quarter second the output is only fed: a read is due when the quarter ends.
  fixture.output(linesOf(12 * 1024, "linking") + "Delete the old branch? (y/N)");
  ASSERT_EQ(fixture.sleeps.requested().size(), requested + 1);
  EXPECT_EQ(fixture.sleeps.requested().back(), 250ms);
  EXPECT_EQ(fixture.state(), domain::AISessionState(State::working{}));
  // That read finds the question on the screen: recognised, it waits after 2 s of silence.
  fixture.sleeps.releaseAll();
  fixture.settle();
  EXPECT_EQ(fixture.sleeps.requested().back(), 2s);
  fixture.silence(2s);
  ASSERT_TRUE(std::holds_alternative<State::awaitingApproval>(fixture.state()));
  // A quarter second on, the next chunk is read at once: the question has gone.
  fixture.clock->advance(300ms);
  fixture.output(linesOf(20 * 1024, "testing"));
  EXPECT_EQ(fixture.state(), domain::AISessionState(State::working{}));
  EXPECT_EQ(fixture.sleeps.requested().back(), 20s);
}

TEST(ToolSessionScreenTest, AReplysReturnWaitsUntilTheToolShowsItsTextOrTwoSeconds) {
  TerminalFixture fixture(screenAdapter());
  fixture.output("Earlier: make the file\r\n> ");
  fixture.silence(20s);
  ASSERT_TRUE(std::holds_alternative<State::awaitingInput>(fixture.state()));
  std::optional<std::expected<void, domain::AIServiceError>> replied;
  const auto reply = [&](std::string text) {
    replied.reset();
    asio::co_spawn(fixture.context, [&, text]() -> concurrency::Async<void> { replied = co_await fixture.session->reply(text); }, asio::detached);
    fixture.settle();
  };
  reply("make the file");
  EXPECT_EQ(fixture.process->sent, (std::vector<std::string>{"make the file"}));
  // The text shown before it was typed, or output elsewhere, is not the tool taking it.
  fixture.output("\x1b" "7\x1b[10;1H\u280B\x1b" "8");
  EXPECT_EQ(fixture.process->sent.size(), 1u);
  EXPECT_FALSE(replied);
  fixture.output("make the file");
  EXPECT_EQ(fixture.process->sent, (std::vector<std::string>{"make the file", "\r"}));
  ASSERT_TRUE(replied && *replied);

  // A tool that never shows the text gets Return after 2 s.
  fixture.output("\r\nDone.\r\n> ");
  fixture.silence(20s);
  ASSERT_TRUE(std::holds_alternative<State::awaitingInput>(fixture.state()));
  reply("and then test it");
  EXPECT_EQ(fixture.process->sent.back(), "and then test it");
  EXPECT_EQ(fixture.sleeps.requested().back(), 2s);
  fixture.sleeps.releaseAll();
  fixture.settle();
  EXPECT_EQ(fixture.process->sent.back(), "\r");
  EXPECT_TRUE(replied && *replied);
}

TEST(ToolSessionScreenTest, SizeIsAskedAtMostEveryQuarterSecondAndFollowed) {
  TerminalFixture fixture;
  fixture.process->size = domain::TerminalSize{100, 30};
  const int before = fixture.process->sizeQueries;
  fixture.clock->advance(1s);
  fixture.output("a\r\n");
  fixture.clock->advance(100ms);
  fixture.output("b\r\n");
  EXPECT_EQ(fixture.process->sizeQueries, before + 1);
  fixture.clock->advance(200ms);
  fixture.output("c\r\n");
  EXPECT_EQ(fixture.process->sizeQueries, before + 2);
  EXPECT_NE(fixture.logLines().size(), 0u);
}

TEST(ToolSessionScreenTest, TheTitleComesFromTheTerminalTitle) {
  TerminalFixture fixture;
  EXPECT_EQ(fixture.run(fixture.session->refreshTitle()), "Fake Tool");
  fixture.process->title = "\u2733 - Fake Tool";
  EXPECT_EQ(fixture.run(fixture.session->refreshTitle()), "Fake Tool");
  fixture.process->title = "\u2733 Fix the login form - fake";
  EXPECT_EQ(fixture.run(fixture.session->refreshTitle()), "Fix the login form");
}

TEST(TerminalTitleTest, TerminalTitlesLoseDecorationAndTheToolsName) {
  domain::AITool tool{domain::AIToolID{"claude"}, "Claude Code", std::nullopt, domain::AIToolCapabilities::generic};
  struct Case {
    const char* title;
    std::optional<std::string> session;
  };
  const Case cases[] = {
      {"Refactor parser", "Refactor parser"},
      {"  \u2810 Refactor parser  ", "Refactor parser"},
      {"claude code", std::nullopt},
      {"CLAUDE", std::nullopt},
      {"\u2733 - Claude Code", std::nullopt},
      {"\u2733 - Claude - Fix tests", "Fix tests"},
      {"\u2733 - Fix tests", std::nullopt},
      {"Fix tests - CLAUDE  ", "Fix tests"},
      {"Fix tests - Claude - more", "Fix tests - Claude - more"},
      {"   ", std::nullopt},
      {"\u2733 \u2022 *", std::nullopt},
      {"Fix tests \u2733", "Fix tests \u2733"},
  };
  for (const auto& [title, session] : cases) EXPECT_EQ(SessionTitle::fromTerminalTitle(title, tool), session) << title;
}

TEST(TerminalTitleTest, FolderLabels) {
  struct Case {
    std::optional<std::string> folder;
    std::optional<std::string> label;
  };
  const Case cases[] = {
      {"/home/ada", "~"}, {"/home/ada/", "~"}, {"/home/ada/./src/../app", "app"}, {"/", std::nullopt},
      {std::nullopt, std::nullopt}, {"", std::nullopt}, {"/srv//data/", "data"},
  };
  for (const auto& [folder, label] : cases) EXPECT_EQ(SessionTitle::folderLabel(folder, "/home/ada"), label) << folder.value_or("none");
}

}  // namespace
}  // namespace qv::ai
