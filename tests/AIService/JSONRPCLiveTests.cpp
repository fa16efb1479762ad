// The JSON-RPC adapter driving the real pinned app server over pipes against the model stub: the
// handshake, a thread and its turns, agent messages, a command's output with its exit code, approvals
// accepted and declined, an interrupted turn, and a lost thread given up for a new one. The server's own
// notifications the adapter does not know (status, usage, warnings) come along throughout.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "../support/PinnedAITools.h"
#include "../support/ScriptPeer.h"
#include "../support/TemporaryFolder.h"
#include "AIService/AdapterTestSupport.h"
#include "AIService/ChannelProcess.h"
#include "AIService/JSONRPCAdapter.h"
#include "support/Harness.h"

namespace qv::ai {
namespace {

namespace fs = std::filesystem;
namespace Entry = domain::TranscriptEntryCase;
namespace Request = domain::DetectedRequestCase;
using concurrency::testing::runToEnd;

// The tool refuses a home in the system's temporary folder: this one is made in the test's working
// folder and removed afterwards.
class ToolHome {
 public:
  ToolHome() {
    std::string pattern = (fs::current_path() / "qv-tool-home-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ToolHome(const ToolHome&) = delete;
  ToolHome& operator=(const ToolHome&) = delete;
  ~ToolHome() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// One running server and the adapter's view of it: what it said so far and what it waits for.
class ServerSession {
 public:
  ServerSession(const JSONRPCAdapter& adapter, const fs::path& executable, const fs::path& work,
                const std::map<std::string, std::string>& environment, const std::string& task,
                const std::optional<std::string>& resuming)
      : adapter_(adapter) {
    const auto plan = adapter.launchPlan(workspace, task, std::nullopt, resuming);
    auto launched = ChannelProcess::launch(
        context_.get_executor(),
        childprocess::ChildProcessPlan{executable.string(), plan.arguments, work.string(), environment},
        domain::TerminalSessionID{Uuid::random()});
    if (!launched) return;
    process_ = *launched;
    output_ = process_->output();
    runToEnd(context_, process_->start());
    auto startup = adapter.startup(workspace, task, resuming);
    state_.adapter = startup.state;
    for (auto& message : startup.messages) send(std::move(message));
  }
  ~ServerSession() {
    if (process_) runToEnd(context_, process_->stop());
  }

  bool launched() const { return process_ != nullptr; }

  void send(SessionInput input) {
    if (!input.bytes.empty()) (void)runToEnd(context_, process_->send(std::move(input)));
  }

  // Reads and answers the server until the adapter reports a request of this kind (at most 90 s).
  template <class Kind>
  const Kind* waitFor() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < deadline) {
      auto chunk = runToEnd(context_, output_->next());
      if (!chunk) return nullptr;
      auto parsed = adapter_.parse(OutputFragment{chunk->bytes, qv::Timestamp{}}, "", state_);
      for (auto& reply : parsed.replies) send(std::move(reply));
      entries.insert(entries.end(), parsed.entries.begin(), parsed.entries.end());
      request = parsed.request;
      if (request && std::holds_alternative<Kind>(*request)) return &std::get<Kind>(*request);
    }
    return nullptr;
  }

  // The entries of this kind seen so far.
  template <class Kind>
  std::vector<Kind> seen() const {
    std::vector<Kind> found;
    for (const auto& entry : entries)
      if (const auto* one = std::get_if<Kind>(&entry)) found.push_back(*one);
    return found;
  }

  void decide(domain::ApprovalDecision decision) {
    send(adapter_.encodeDecision(decision, PendingApproval{}, state_));
  }
  void say(const std::string& message) { send(adapter_.encodeResponse(message, state_)); }
  void stopTurn() {
    for (auto& input : adapter_.shutdown(state_)) send(std::move(input));
  }
  std::optional<std::string> key() const { return adapter_.resumeKey(state_); }

  std::vector<domain::TranscriptEntry> entries;
  std::optional<domain::DetectedRequest> request;

 private:
  const JSONRPCAdapter& adapter_;
  asio::io_context context_;
  std::shared_ptr<ChannelProcess> process_;
  std::shared_ptr<ToolOutput> output_;
  ParserState state_;
};

class JSONRPCLive : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto refused = test::realToolRunRefused()) GTEST_SKIP() << *refused;
    const auto bin = test::pinnedAIToolsBin();
    executable = *bin / "codex";
    fs::create_directories(work);
    fs::create_directories(home.path() / "codex");
  }

  // Starts the stub with these steps of the responses endpoint and points the tool's configuration at it.
  void startStub(const std::string& steps) {
    const auto script = temporary.path() / "script.json";
    std::ofstream(script) << R"({"openai":)" << steps << "}";
    stub = std::make_unique<test::ScriptPeer>(test::testSourceFolder() / "tests/support/model_stub.py",
                                              std::vector<std::string>{"0", script.string(), log.string()});
    const auto port = stub->greeting().substr(stub->greeting().find(' ') + 1);
    std::ofstream(home.path() / "codex/config.toml")
        << "model = \"stub-model\"\nmodel_provider = \"stub\"\napproval_policy = \"on-request\"\n"
           "sandbox_mode = \"workspace-write\"\n[model_providers.stub]\nname = \"stub\"\n"
           "base_url = \"http://127.0.0.1:"
        << port << "/v1\"\nwire_api = \"responses\"\nenv_key = \"STUB_API_KEY\"\n";
  }

  std::unique_ptr<ServerSession> open(const std::string& task,
                                      const std::optional<std::string>& resuming = std::nullopt) {
    return std::make_unique<ServerSession>(
        adapter, executable, work,
        std::map<std::string, std::string>{{"HOME", home.path().string()},
                                           {"CODEX_HOME", (home.path() / "codex").string()},
                                           {"STUB_API_KEY", "sk-test-stub"}},
        task, resuming);
  }

  // A step running `command` outside the tool's sandbox, which the tool asks approval for.
  static std::string commandStep(const std::string& text, const std::string& command) {
    nlohmann::json input{{"cmd", command},
                         {"sandbox_permissions", "require_escalated"},
                         {"justification", "the test asks"}};
    return nlohmann::json{{"text", text}, {"tool", "exec_command"}, {"input", std::move(input)}}.dump();
  }

  test::TemporaryFolder temporary;
  ToolHome home;
  const fs::path work = temporary.path() / "work";
  const fs::path log = temporary.path() / "requests.log";
  fs::path executable;
  std::unique_ptr<test::ScriptPeer> stub;
  const JSONRPCAdapter adapter{ToolLocator{{}}, domain::RiskAssessor::standard()};
};

domain::SessionWording said(std::string text) {
  return domain::SessionWording(domain::SessionWordingCase::tool{std::move(text)});
}

TEST_F(JSONRPCLive, TurnsWithCommandsApprovedAndDeclinedAndAnInterruptedTurn) {
  const auto made = work / "made";
  startStub("[" + commandStep("Running it.", "printf 'out\\n'; exit 3") + R"(,{"text":"Printed."},)" +
            commandStep("Touching.", "touch " + made.string()) + R"(,{"text":"Left alone."},)" +
            commandStep("Waiting.", "sleep 600") + R"(,{"text":"Never."}])");
  auto session = open("print something");
  ASSERT_TRUE(session->launched());

  const auto* asked = session->waitFor<Request::approval>();
  ASSERT_TRUE(asked) << "no approval was asked";
  const auto& printing = std::get<domain::ProposedActionCase::runCommand>(asked->request.action);
  EXPECT_NE(printing.command.find("printf 'out"), std::string::npos) << printing.command;
  EXPECT_NE(asked->request.description.find("the test asks"), std::string::npos);
  session->decide(domain::ApprovalDecision::approve);
  const auto* idle = session->waitFor<Request::input>();
  ASSERT_TRUE(idle) << "the first turn never ended";
  EXPECT_EQ(idle->prompt, said("Printed."));
  const auto outputs = session->seen<Entry::toolOutput>();
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(outputs[0].text, "out\n\nexit code 3");
  EXPECT_EQ(session->seen<Entry::toolCall>().size(), 1u);
  const auto first = session->seen<Entry::assistantMessage>();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].text, "Running it.");
  ASSERT_TRUE(session->key());

  // A declined command never runs, and the turn goes on to its end.
  session->say("make the file");
  ASSERT_TRUE(session->waitFor<Request::approval>());
  session->decide(domain::ApprovalDecision::reject);
  idle = session->waitFor<Request::input>();
  ASSERT_TRUE(idle) << "the declined turn never ended";
  EXPECT_EQ(idle->prompt, said("Left alone."));
  EXPECT_FALSE(fs::exists(made));

  // A turn stopped in its long command ends without the model's next step.
  session->say("wait a while");
  ASSERT_TRUE(session->waitFor<Request::approval>());
  session->decide(domain::ApprovalDecision::approve);
  session->stopTurn();
  ASSERT_TRUE(session->waitFor<Request::input>()) << "the interrupted turn never ended";
  for (const auto& message : session->seen<Entry::assistantMessage>()) EXPECT_NE(message.text, "Never.");
}

TEST_F(JSONRPCLive, AThreadThatCannotBeResumedIsReplacedByANewOne) {
  startStub(R"([{"text":"A fresh start."}])");
  const std::string lost = "01a28558-0000-7000-8000-000000000000";
  auto session = open("say hello", lost);
  ASSERT_TRUE(session->launched());
  const auto* idle = session->waitFor<Request::input>();
  ASSERT_TRUE(idle) << "the turn never ended";
  EXPECT_EQ(idle->prompt, said("A fresh start."));
  const auto notices = session->seen<Entry::notice>();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].notice, domain::ProductNotice(domain::ProductNoticeCase::previousThreadLost{}));
  ASSERT_TRUE(session->key());
  EXPECT_NE(*session->key(), lost);
}

}  // namespace
}  // namespace qv::ai
