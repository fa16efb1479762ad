// The stream-JSON adapter driving the real pinned tool over pipes against the model stub: its session
// key, the assistant's text and the turn's end, a resumed conversation, and approvals asked through the
// permission bridge and answered both ways.
#include <gtest/gtest.h>

#include "../support/ContextThreads.h"
#include "../support/PinnedAITools.h"
#include "../support/ScriptPeer.h"
#include "../support/TemporaryFolder.h"
#include "AIService/PermissionBridge.h"
#include "AIService/StreamJSONAdapter.h"
#include "platform/posix/SystemCalls.h"
#include "support/ToolTurn.h"

namespace qv::ai {
namespace {

namespace fs = std::filesystem;
using concurrency::Async;

class StreamJSONLive : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto refused = test::realToolRunRefused()) GTEST_SKIP() << *refused;
    const auto bin = test::pinnedAIToolsBin();
    setting = {*bin, temporary.path() / "home", temporary.path() / "work", ""};
    fs::create_directories(setting.home);
    fs::create_directories(setting.work);
  }

  // Starts the stub with these steps.
  void startStub(const std::string& steps) {
    const auto script = test::writeStubScript(temporary.path(), steps);
    stub = std::make_unique<test::ScriptPeer>(test::testSourceFolder() / "tests/support/model_stub.py",
                                              std::vector<std::string>{"0", script.string(), log.string()});
    setting.port = stub->greeting().substr(stub->greeting().find(' ') + 1);
  }

  std::string requests() const { return platform::posix::readWholeFile(log).value_or(""); }

  test::TemporaryFolder temporary;
  test::ToolTurnSetting setting;
  const fs::path log = temporary.path() / "requests.log";
  std::unique_ptr<test::ScriptPeer> stub;
};

domain::SessionWording said(std::string text) {
  return domain::SessionWording(domain::SessionWordingCase::tool{std::move(text)});
}

TEST_F(StreamJSONLive, ARealTurnGivesTheKeyTheTextAndTheTurnsEndAndResumesWithThatKey) {
  startStub(R"([{"text":"Hello from the stub."},{"text":"Still here."}])");
  const auto first = test::runStreamJSONTurn(setting, "say hello", std::nullopt, std::nullopt);
  ASSERT_TRUE(first.end) << "the turn never ended";
  EXPECT_EQ(std::get<domain::DetectedRequestCase::input>(*first.end).prompt, said("Hello from the stub."));
  EXPECT_EQ(first.texts, std::vector<std::string>{"Hello from the stub."});
  ASSERT_TRUE(first.key);
  EXPECT_EQ(first.key->size(), 36u);

  // The resumed conversation carries the first turn to the model and keeps its key.
  const auto second = test::runStreamJSONTurn(setting, "and now?", std::nullopt, first.key);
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
  const StreamJSONAdapter claude(ToolLocator{{setting.bin.string()}}, domain::RiskAssessor::standard());
  auto bridge =
      PermissionBridge::make(threads.context().get_executor(), temporary.path() / "bridge", temporary.path());
  for (const auto decision : {domain::ApprovalDecision::approve, domain::ApprovalDecision::reject}) {
    const auto made = setting.work / (decision == domain::ApprovalDecision::approve ? "allowed" : "denied");
    const std::string command = "touch " + made.string();
    startStub(R"([{"text":"Running it.","tool":"Bash","input":{"command":")" + command +
              R"(","description":"make a file"}},{"text":"Finished."}])");
    std::vector<std::string> questions;
    auto answer = [&claude, &questions, decision](Bytes question) -> Async<std::optional<Bytes>> {
      questions.emplace_back(question.asText());
      co_return claude.encodeBridgedDecision(decision, std::nullopt, question);
    };
    const domain::AISessionID session{Uuid::random()};
    const auto endpoint = bridge->registerSession(session, answer);
    ASSERT_TRUE(endpoint);
    const auto turn = test::runStreamJSONTurn(setting, "make the file", *endpoint, std::nullopt);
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
