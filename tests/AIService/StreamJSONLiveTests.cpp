// The stream-JSON adapter driving the real pinned tool over pipes against the model stub: its session
// key, the assistant's text and the turn's end, a resumed conversation, and approvals asked through the
// permission bridge and answered both ways.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "../support/ContextThreads.h"
#include "../support/PinnedAITools.h"
#include "../support/ScriptPeer.h"
#include "../support/TemporaryFolder.h"
#include "AIService/ChannelProcess.h"
#include "AIService/PermissionBridge.h"
#include "AIService/StreamJSONAdapter.h"
#include "platform/posix/SystemCalls.h"
#include "support/Harness.h"

namespace qv::ai {
namespace {

namespace fs = std::filesystem;
namespace Entry = domain::TranscriptEntryCase;
using concurrency::Async;
using concurrency::testing::runToEnd;

const auto workspace = domain::WorkspacePath::root(domain::WorkspaceID(Uuid::random()));

struct Turn {
  std::vector<std::string> texts;
  std::vector<std::string> toolCalls;
  std::optional<domain::DetectedRequest> end;
  std::optional<std::string> key;
};

class StreamJSONLive : public ::testing::Test {
 protected:
  void SetUp() override {
    bin = test::pinnedAIToolsBin();
    if (!bin) GTEST_SKIP() << test::pinnedAIToolsMissing;
    if (std::getenv("QV_PRIVATE_NETWORK") == nullptr)
      GTEST_SKIP() << "real tools run only in a private network namespace (ctest's AIService_live, as root)";
    fs::create_directories(home);
    fs::create_directories(work);
  }

  // Starts the stub with these steps; gives its port.
  std::string startStub(const std::string& steps) {
    const auto script = temporary.path() / "script.json";
    std::ofstream(script) << R"({"anthropic":)" << steps << "}";
    stub = std::make_unique<test::ScriptPeer>(test::testSourceFolder() / "tests/support/model_stub.py",
                                              std::vector<std::string>{"0", script.string(), log.string()});
    return stub->greeting().substr(stub->greeting().find(' ') + 1);
  }

  // One turn of the real tool: launched, given the task, read until its turn ends, stopped.
  Turn runTurn(const std::string& port, const std::string& task,
               const std::optional<PermissionEndpoint>& permissions,
               const std::optional<std::string>& resuming) {
    const StreamJSONAdapter claude(ToolLocator{{bin->string()}}, domain::RiskAssessor::standard());
    const auto plan = claude.launchPlan(workspace, task, permissions, resuming);
    const auto executable = ToolLocator{{bin->string()}}.locate(plan.executable);
    EXPECT_TRUE(executable);
    if (!executable) return {};
    auto environment = plan.environment;
    environment.insert({{"HOME", home.string()},
                        {"ANTHROPIC_BASE_URL", "http://127.0.0.1:" + port},
                        {"ANTHROPIC_API_KEY", "sk-test-stub"}});
    asio::io_context context;
    auto launched = ChannelProcess::launch(
        context.get_executor(),
        childprocess::ChildProcessPlan{*executable, plan.arguments, work.string(), environment},
        domain::TerminalSessionID{Uuid::random()});
    EXPECT_TRUE(launched);
    if (!launched) return {};
    auto process = *launched;
    auto output = process->output();
    runToEnd(context, process->start());
    const auto startup = claude.startup(workspace, task, resuming);
    ParserState state;
    state.adapter = startup.state;
    for (const auto& message : startup.messages) EXPECT_TRUE(runToEnd(context, process->send(message)));

    Turn turn;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!turn.end && std::chrono::steady_clock::now() < deadline) {
      auto chunk = runToEnd(context, output->next());
      if (!chunk) break;
      auto parsed = claude.parse(OutputFragment{chunk->bytes, qv::Timestamp{}}, "", state);
      for (const auto& entry : parsed.entries) {
        if (const auto* message = std::get_if<Entry::assistantMessage>(&entry))
          turn.texts.push_back(message->text);
        if (const auto* call = std::get_if<Entry::toolCall>(&entry)) turn.toolCalls.push_back(call->summary);
      }
      turn.end = parsed.request;
    }
    runToEnd(context, process->stop());
    turn.key = claude.resumeKey(state);
    return turn;
  }

  std::string requests() const { return platform::posix::readWholeFile(log).value_or(""); }

  std::optional<fs::path> bin;
  test::TemporaryFolder temporary;
  const fs::path home = temporary.path() / "home";
  const fs::path work = temporary.path() / "work";
  const fs::path log = temporary.path() / "requests.log";
  std::unique_ptr<test::ScriptPeer> stub;
};

domain::SessionWording said(std::string text) {
  return domain::SessionWording(domain::SessionWordingCase::tool{std::move(text)});
}

TEST_F(StreamJSONLive, ARealTurnGivesTheKeyTheTextAndTheTurnsEndAndResumesWithThatKey) {
  const auto port = startStub(R"([{"text":"Hello from the stub."},{"text":"Still here."}])");
  const auto first = runTurn(port, "say hello", std::nullopt, std::nullopt);
  ASSERT_TRUE(first.end) << "the turn never ended";
  EXPECT_EQ(std::get<domain::DetectedRequestCase::input>(*first.end).prompt, said("Hello from the stub."));
  EXPECT_EQ(first.texts, std::vector<std::string>{"Hello from the stub."});
  ASSERT_TRUE(first.key);
  EXPECT_EQ(first.key->size(), 36u);

  // The resumed conversation carries the first turn to the model and keeps its key.
  const auto second = runTurn(port, "and now?", std::nullopt, first.key);
  ASSERT_TRUE(second.end);
  EXPECT_EQ(std::get<domain::DetectedRequestCase::input>(*second.end).prompt, said("Still here."));
  EXPECT_EQ(second.key, first.key);
  const auto sent = requests();
  const auto last = sent.substr(sent.rfind("POST /v1/messages"));
  EXPECT_NE(last.find("Hello from the stub."), std::string::npos);
  EXPECT_NE(last.find("and now?"), std::string::npos);
}

TEST_F(StreamJSONLive, AnApprovalAskedThroughTheBridgeIsAllowedOrDenied) {
  testing::ContextThreads threads{2};
  const StreamJSONAdapter claude(ToolLocator{{bin->string()}}, domain::RiskAssessor::standard());
  auto bridge =
      PermissionBridge::make(threads.context().get_executor(), temporary.path() / "bridge", temporary.path());
  for (const auto decision : {domain::ApprovalDecision::approve, domain::ApprovalDecision::reject}) {
    const auto made = work / (decision == domain::ApprovalDecision::approve ? "allowed" : "denied");
    const std::string command = "touch " + made.string();
    const auto port = startStub(R"([{"text":"Running it.","tool":"Bash","input":{"command":")" + command +
                                R"(","description":"make a file"}},{"text":"Finished."}])");
    std::vector<std::string> questions;
    auto answer = [&claude, &questions, decision](Bytes question) -> Async<std::optional<Bytes>> {
      questions.emplace_back(question.asText());
      co_return claude.encodeBridgedDecision(decision, std::nullopt, question);
    };
    const domain::AISessionID session{Uuid::random()};
    const auto endpoint = bridge->registerSession(session, answer);
    ASSERT_TRUE(endpoint);
    const auto turn = runTurn(port, "make the file", *endpoint, std::nullopt);
    bridge->unregisterSession(session);
    stub.reset();

    ASSERT_TRUE(turn.end) << "the turn never ended";
    ASSERT_EQ(questions.size(), 1u);
    const auto asked = claude.decodeBridgedApproval(Bytes::fromText(questions[0]));
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->action, domain::ProposedAction(domain::ProposedActionCase::runCommand{command}));
    EXPECT_EQ(fs::exists(made), decision == domain::ApprovalDecision::approve);
    EXPECT_EQ(turn.texts.back(), "Finished.");
  }
}

}  // namespace
}  // namespace qv::ai
