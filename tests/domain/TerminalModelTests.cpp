// Terminal session values: shell families, command marks, sizes, states, stream elements and activity.
#include <gtest/gtest.h>

#include "core/Coder.h"
#include "domain/CommandMarker.h"
#include "domain/TerminalActivity.h"

namespace qv::domain {
namespace {

using namespace std::chrono_literals;

TEST(ShellFamily, ComesFromTheExecutableName) {
  const std::pair<const char*, ShellFamily> cases[] = {
      {"/bin/zsh", ShellFamily::posix},          {"/usr/local/bin/bash", ShellFamily::posix},
      {"/bin/sh", ShellFamily::posix},           {"/usr/bin/ksh93/", ShellFamily::posix},
      {"mksh", ShellFamily::posix},              {"/opt/homebrew/bin/fish", ShellFamily::fish},
      {"/bin/tcsh", ShellFamily::unknown},       {"/usr/local/bin/nu", ShellFamily::unknown},
      {"/bin/ZSH", ShellFamily::unknown},        {"-zsh", ShellFamily::unknown},
      {"", ShellFamily::unknown},
  };
  for (const auto& [path, family] : cases) EXPECT_EQ(shellFamily(path), family) << path;
  EXPECT_EQ(qv::encodeText(ShellFamily::fish).value(), R"("fish")");
  EXPECT_FALSE(qv::decodeText<ShellFamily>(R"("Fish")"));
}

TEST(CommandMarker, MarkedLinesCarryTheTrimmedCommandAndTheShellsStatusVariable) {
  EXPECT_EQ(CommandMarker::markedCommand("ls -l", "0a1b2c3d", ShellFamily::posix),
            "ls -l; printf '\\033]777;quorvantel;0a1b2c3d;%d\\007' $?\n");
  EXPECT_EQ(CommandMarker::markedCommand("ls -l", "0a1b2c3d", ShellFamily::fish),
            "ls -l; printf '\\033]777;quorvantel;0a1b2c3d;%d\\007' $status\n");
  EXPECT_EQ(CommandMarker::markedCommand("make ", "1", ShellFamily::posix),
            "make; printf '\\033]777;quorvantel;1;%d\\007' $?\n");
  EXPECT_EQ(CommandMarker::markedCommand("\n echo a\necho b\t\n", "1", ShellFamily::posix),
            "echo a\necho b; printf '\\033]777;quorvantel;1;%d\\007' $?\n");

  const std::pair<const char*, ShellFamily> refused[] = {
      {" \n\t ", ShellFamily::posix}, {"sleep 10 &", ShellFamily::posix}, {"make &&", ShellFamily::fish},
      {"ls", ShellFamily::unknown},
  };
  for (const auto& [command, family] : refused) {
    EXPECT_FALSE(CommandMarker::canMark(command, family)) << command;
    EXPECT_FALSE(CommandMarker::markedCommand(command, "1", family)) << command;
  }
}

TEST(CommandMarker, ParsesOnlyWellFormedMarks) {
  using Parsed = std::optional<std::pair<std::string, std::int32_t>>;
  const std::pair<const char*, Parsed> cases[] = {
      {"777;quorvantel;0a1b2c3d;0", std::pair{std::string("0a1b2c3d"), 0}},
      {"777;quorvantel;0a1b2c3d;-1", std::pair{std::string("0a1b2c3d"), -1}},
      {"777;quorvantel;0a1b2c3d;+5", std::pair{std::string("0a1b2c3d"), 5}},
      {"777;quorvantel;x;-2147483648", std::pair{std::string("x"), INT32_MIN}},
      {"777;quorvantel;x;2147483647", std::pair{std::string("x"), INT32_MAX}},
      {"777;quorvantel;0a1b2c3d;", std::nullopt},
      {"777;quorvantel;;0", std::nullopt},
      {"777;quorvantel;0a1b;2c3d;0", std::nullopt},
      {"777;Quorvantel;0a1b2c3d;0", std::nullopt},
      {"777;quorvantel;0a1b2c3d;2147483648", std::nullopt},
      {"777;quorvantel;0a1b2c3d;99999999999999999999999", std::nullopt},
      {"777;quorvantel;0a1b2c3d;3.0", std::nullopt},
      {"777;quorvantel;0a1b2c3d; 1", std::nullopt},
      {"777;quorvantel;0a1b2c3d;-", std::nullopt},
      {"777;quorvantel;0a1b2c3d;+-1", std::nullopt},
      {"8;;https://example.com", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [payload, expected] : cases) EXPECT_EQ(CommandMarker::parse(payload), expected) << payload;
}

TEST(CommandMarker, TitlesKeepAtMostOneHundredTwentyCharacters) {
  const std::string exact(120, 'a');
  EXPECT_EQ(CommandMarker::title(" " + exact + "\n"), exact);
  EXPECT_EQ(CommandMarker::title(exact + "b"), std::string(119, 'a') + "\u2026");
  std::string accented;
  for (int index = 0; index < 121; ++index) accented += "e\u0301";
  const auto title = CommandMarker::title(accented);
  EXPECT_EQ(title.substr(title.size() - 3), "\u2026");
  EXPECT_EQ(title.size(), 119 * 3 + 3);
}

TEST(CommandMark, KeepsTheCommandUntrimmedAndEncodesWithItsFieldNames) {
  const CommandMark mark{CommandMarkID{"0a1b2c3d"}, "  make \n", qv::timestampFromMicroseconds(1'700'000'000'000'000)};
  const auto text = qv::encodeText(mark).value();
  EXPECT_EQ(text, R"({"id":{"rawValue":"0a1b2c3d"},"command":"  make \n","startedAt":1700000000000})");
  EXPECT_EQ(qv::decodeText<CommandMark>(text).value(), mark);
}

TEST(TerminalSize, RefusesEmptyOrNegativeGridsAndClampsNothing) {
  EXPECT_EQ(TerminalSize::make(80, 24), (TerminalSize{80, 24}));
  EXPECT_EQ(TerminalSize::make(INT64_MAX, INT64_MAX), (TerminalSize{INT64_MAX, INT64_MAX}));
  for (auto [columns, rows] : {std::pair{0, 24}, {80, 0}, {-1, 24}, {80, -5}})
    EXPECT_FALSE(TerminalSize::make(columns, rows)) << columns << "x" << rows;
}

TEST(TerminalStates, PayloadsDecideEquality) {
  using namespace TerminalSessionStateCase;
  const TerminalSessionState exitedZero = exited{0};
  EXPECT_NE(exitedZero, TerminalSessionState(exited{1}));
  EXPECT_NE(TerminalSessionState(terminated{TerminationReason::idleTimeout}),
            TerminalSessionState(terminated{TerminationReason::closedByUser}));
  EXPECT_EQ(TerminalSessionState(running{}), TerminalSessionState(running{}));
  EXPECT_NE(TerminalSessionState(running{}), exitedZero);
  const TerminalError endedWithoutCode = TerminalErrorCase::sessionEnded{std::nullopt};
  EXPECT_NE(endedWithoutCode, TerminalError(TerminalErrorCase::sessionEnded{0}));
}

TEST(SecretPrompt, IsAnObjectWithOnlyAHint) {
  EXPECT_EQ(qv::encodeText(SecretPrompt{"Password:"}).value(), R"({"hint":"Password:"})");
  EXPECT_EQ(qv::decodeText<SecretPrompt>(R"({"hint":"sudo"})").value(), SecretPrompt{"sudo"});
  EXPECT_FALSE(qv::decodeText<SecretPrompt>(R"({})"));
  EXPECT_FALSE(qv::decodeText<SecretPrompt>(R"({"hint":null})"));
}

TerminalSession sampleSession() {
  return TerminalSession{TerminalSessionID{qv::Uuid::random()}, WorkspaceID{qv::Uuid::random()}, "zsh",
                         TerminalSize{80, 24}, TerminalSessionStateCase::running{},
                         qv::timestampFromMicroseconds(0), qv::timestampFromMicroseconds(0), false,
                         ShellFamily::posix, false, std::nullopt, std::nullopt, std::nullopt};
}

TEST(TerminalSession, EveryFieldTakesPartInEquality) {
  auto prompted = sampleSession();
  auto plain = prompted;
  prompted.secretPrompt = SecretPrompt{"Password:"};
  EXPECT_NE(prompted, plain);
}

TEST(TerminalStreamElement, OnlyOutputElementsHaveAChunk) {
  const TerminalOutputChunk live{TerminalSessionID{qv::Uuid::random()}, 7, qv::Bytes{0x41}, false, false};
  auto history = live;
  history.isHistory = true;
  EXPECT_NE(live, history);
  const TerminalStreamElement output = TerminalStreamElementCase::output{live};
  ASSERT_TRUE(chunk(output));
  EXPECT_EQ(*chunk(output), live);
  EXPECT_FALSE(chunk(TerminalStreamElement(TerminalStreamElementCase::secretPrompt{std::nullopt})));
  EXPECT_FALSE(chunk(TerminalStreamElement(TerminalStreamElementCase::secretPrompt{SecretPrompt{"p"}})));
}

TEST(TerminalActivity, FollowsStateForegroundSilenceAndLastStatus) {
  const auto now = qv::timestampFromMicroseconds(100'000'000);
  struct Row {
    const char* name;
    TerminalSessionState state;
    bool foreground;
    std::optional<qv::Duration> silence;
    std::optional<std::int32_t> exitCode;
    qv::Duration threshold;
    TerminalActivity expected;
  };
  using namespace TerminalActivityCase;
  using TerminalSessionStateCase::exited;
  using TerminalSessionStateCase::running;
  const Row rows[] = {
      {"exited while foreground", exited{0}, true, 1s, std::nullopt, 30s, finished{}},
      {"no output yet", running{}, true, std::nullopt, std::nullopt, 30s, working{}},
      {"silent exactly the threshold", running{}, true, 30s, std::nullopt, 30s, working{}},
      {"silent past it", running{}, true, 30500ms, std::nullopt, 30s, stalled{}},
      {"fraction of threshold ignored", running{}, true, 1500ms, std::nullopt, 1900ms, stalled{}},
      {"sub-second threshold", running{}, true, 1us, std::nullopt, 900ms, stalled{}},
      {"output in the future", running{}, true, -5s, std::nullopt, 900ms, working{}},
      {"idle after success", running{}, false, std::nullopt, 0, 30s, idle{}},
      {"idle without status", running{}, false, std::nullopt, std::nullopt, 30s, idle{}},
      {"failed", running{}, false, std::nullopt, 127, 30s, failed{127}},
  };
  for (const auto& row : rows) {
    auto session = sampleSession();
    session.state = row.state;
    session.hasForegroundWork = row.foreground;
    if (row.silence)
      session.lastOutputAt = now - std::chrono::duration_cast<std::chrono::microseconds>(*row.silence);
    session.lastCommandExitCode = row.exitCode;
    EXPECT_EQ(activity(session, now, row.threshold), row.expected) << row.name;
  }
  EXPECT_TRUE(needsAttention(stalled{}));
  EXPECT_TRUE(needsAttention(failed{1}));
  EXPECT_FALSE(needsAttention(idle{}));
  EXPECT_FALSE(needsAttention(finished{}));
}

TEST(TerminalPrediction, SwitchesOnAtSixtyAndStaysOnDownToForty) {
  EXPECT_FALSE(TerminalPrediction::shouldPredict(50ms, false));
  EXPECT_TRUE(TerminalPrediction::shouldPredict(50ms, true));
  EXPECT_TRUE(TerminalPrediction::shouldPredict(60ms, false));
  EXPECT_TRUE(TerminalPrediction::shouldPredict(60ms, true));
  EXPECT_TRUE(TerminalPrediction::shouldPredict(40ms, true));
  EXPECT_FALSE(TerminalPrediction::shouldPredict(40ms, false));
  EXPECT_FALSE(TerminalPrediction::shouldPredict(39ms, true));
}

}  // namespace
}  // namespace qv::domain
