// The stream-JSON adapter driving the real pinned tool over pipes against the model stub: its session
// key, the assistant's text and the turn's end.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "../support/PinnedAITools.h"
#include "../support/ScriptPeer.h"
#include "../support/TemporaryFolder.h"
#include "AIService/ChannelProcess.h"
#include "AIService/StreamJSONAdapter.h"
#include "support/Harness.h"

namespace qv::ai {
namespace {

namespace fs = std::filesystem;
namespace Entry = domain::TranscriptEntryCase;
using concurrency::testing::runToEnd;

const auto workspace = domain::WorkspacePath::root(domain::WorkspaceID(Uuid::random()));

TEST(StreamJSONLive, ARealTurnGivesTheKeyTheTextAndTheTurnsEnd) {
  const auto bin = test::pinnedAIToolsBin();
  if (!bin) GTEST_SKIP() << test::pinnedAIToolsMissing;
  if (std::getenv("QV_PRIVATE_NETWORK") == nullptr)
    GTEST_SKIP() << "real tools run only in a private network namespace (ctest's AIService_live, as root)";

  test::TemporaryFolder temporary;
  const auto home = temporary.path() / "home";
  const auto work = temporary.path() / "work";
  fs::create_directories(home);
  fs::create_directories(work);
  const auto script = temporary.path() / "script.json";
  std::ofstream(script) << R"({"anthropic":[{"text":"Hello from the stub."}]})";
  test::ScriptPeer stub(test::testSourceFolder() / "tests/support/model_stub.py",
                        {"0", script.string(), (temporary.path() / "requests.log").string()});
  const auto port = stub.greeting().substr(stub.greeting().find(' ') + 1);

  const StreamJSONAdapter claude(ToolLocator{{bin->string()}}, domain::RiskAssessor::standard());
  const auto plan = claude.launchPlan(workspace, "say hello", std::nullopt, std::nullopt);
  const auto executable = ToolLocator{{bin->string()}}.locate(plan.executable);
  ASSERT_TRUE(executable);
  auto environment = plan.environment;
  environment.insert({{"HOME", home.string()},
                      {"ANTHROPIC_BASE_URL", "http://127.0.0.1:" + port},
                      {"ANTHROPIC_API_KEY", "sk-test-stub"}});
  asio::io_context context;
  auto launched = ChannelProcess::launch(
      context.get_executor(),
      childprocess::ChildProcessPlan{*executable, plan.arguments, work.string(), environment},
      domain::TerminalSessionID{Uuid::random()});
  ASSERT_TRUE(launched);
  auto process = *launched;
  auto output = process->output();
  runToEnd(context, process->start());

  const auto startup = claude.startup(workspace, "say hello", std::nullopt);
  ParserState state;
  state.adapter = startup.state;
  for (const auto& message : startup.messages) ASSERT_TRUE(runToEnd(context, process->send(message)));

  std::vector<std::string> texts;
  std::optional<domain::DetectedRequest> turnEnd;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (!turnEnd && std::chrono::steady_clock::now() < deadline) {
    auto chunk = runToEnd(context, output->next());
    if (!chunk) break;
    auto parsed = claude.parse(OutputFragment{chunk->bytes, qv::Timestamp{}}, "", state);
    for (const auto& entry : parsed.entries)
      if (const auto* message = std::get_if<Entry::assistantMessage>(&entry)) texts.push_back(message->text);
    turnEnd = parsed.request;
  }
  runToEnd(context, process->stop());

  ASSERT_TRUE(turnEnd) << "the turn never ended";
  EXPECT_EQ(std::get<domain::DetectedRequestCase::input>(*turnEnd).prompt,
            domain::SessionWording(domain::SessionWordingCase::tool{"Hello from the stub."}));
  EXPECT_EQ(texts, std::vector<std::string>{"Hello from the stub."});
  const auto key = claude.resumeKey(state);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->size(), 36u);
}

}  // namespace
}  // namespace qv::ai
