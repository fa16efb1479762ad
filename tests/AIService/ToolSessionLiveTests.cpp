// A tool session over the real pinned claude tool on pipes with the permission bridge, against the model
// stub: bridged approvals decided by each device class, turn ends, a reply and a second turn, the stop,
// and the transcript as two subscribers see it.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <algorithm>
#include <fstream>
#include <future>
#include <mutex>

#include "../support/ContextThreads.h"
#include "../support/PinnedAITools.h"
#include "../support/ScriptPeer.h"
#include "../support/TemporaryFolder.h"
#include "AIService/JSONRPCAdapter.h"
#include "AIService/PermissionBridge.h"
#include "AIService/StreamJSONAdapter.h"
#include "AIService/ToolLauncher.h"
#include "AIService/ToolSession.h"
#include "ChildProcess/ChildProcessPlan.h"
#include "ToolSessionFakes.h"
#include "support/ToolTurn.h"

#include <nlohmann/json.hpp>

namespace qv::ai {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using concurrency::Async;
namespace State = domain::AISessionStateCase;
namespace Entry = domain::TranscriptEntryCase;
namespace ErrorCase = domain::AIServiceErrorCase;

class ToolSessionLive : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto refused = test::realToolRunRefused()) GTEST_SKIP() << *refused;
    bin = *test::pinnedAIToolsBin();
    fs::create_directories(home());
    fs::create_directories(work());
  }
  fs::path home() const { return temporary.path() / "home"; }
  fs::path work() const { return temporary.path() / "work"; }

  // Runs an operation on the threads' context and waits for its result.
  template <class T>
  T call(Async<T> operation) {
    return testing::runOn(threads.context(), std::move(operation));
  }
  // Polls the session's state until `wanted` holds it, for a generous while.
  template <class Wanted>
  domain::AISessionState waitFor(ToolSession& session, Wanted wanted) {
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    auto state = call(session.state());
    while (!wanted(state) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
      state = call(session.state());
    }
    return state;
  }

  test::TemporaryFolder temporary;
  qv::testing::ContextThreads threads{2};
  fs::path bin;
};

bool awaitsApproval(const domain::AISessionState& state) {
  return std::holds_alternative<State::awaitingApproval>(state);
}
bool awaitsInput(const domain::AISessionState& state) {
  return std::holds_alternative<State::awaitingInput>(state);
}

TEST_F(ToolSessionLive, ClaudeOverPipesWithTheBridgeThroughTwoTurnsAndAStop) {
  const std::string risky = "rm -rf " + (work() / "old").string();
  const std::string making = "touch " + (work() / "made").string();
  const std::string refused = "touch " + (work() / "never").string();
  const std::string reading = "printenv HOME";
  const auto steps = R"([{"text":"Clearing up.","tool":"Bash","input":{"command":")" + risky +
                     R"(","description":"remove the old folder"}},{"text":"Making.","tool":"Bash","input":{"command":")" +
                     making + R"(","description":"make a file"}},{"text":"Reading.","tool":"Bash","input":{"command":")" + reading +
                     R"(","description":"read a variable"}},{"text":"Shall I go on?"},)" +
                     R"({"text":"Trying.","tool":"Bash","input":{"command":")" + refused +
                     R"(","description":"make a file"}},{"text":"Second turn over."}])";
  const auto script = test::writeStubScript(temporary.path(), steps);
  test::ScriptPeer stub(test::testSourceFolder() / "tests/support/model_stub.py",
                        {"0", script.string(), (temporary.path() / "requests.log").string()});
  const std::string port = stub.greeting().substr(stub.greeting().find(' ') + 1);
  fs::create_directories(work() / "old");

  auto adapter = std::make_shared<StreamJSONAdapter>(ToolLocator{{bin.string()}}, domain::RiskAssessor::standard());
  auto bridge = PermissionBridge::make(threads.context().get_executor(), temporary.path() / "bridge", temporary.path());
  const domain::AISessionID id{Uuid::random()};
  auto held = std::make_shared<std::weak_ptr<ToolSession>>();
  auto answer = [held](Bytes question) -> Async<std::optional<Bytes>> {
    auto session = held->lock();
    if (!session) co_return std::nullopt;
    co_return co_await session->ask(std::move(question));
  };
  const auto endpoint = bridge->registerSession(id, answer);
  ASSERT_TRUE(endpoint);
  const auto workspace = domain::WorkspacePath::root(domain::WorkspaceID{Uuid::random()});
  const std::string task = "tidy the folder";
  auto plan = adapter->launchPlan(workspace, task, *endpoint, std::nullopt);
  plan.environment.insert({{"HOME", home().string()},
                           {"ANTHROPIC_BASE_URL", "http://127.0.0.1:" + port},
                           {"ANTHROPIC_API_KEY", "sk-test-stub"},
                           {"PATH", bin.string() + ":/usr/bin:/bin"}});
  auto process = ToolLauncher{}.launch(threads.context().get_executor(), plan, work().string(), workspace.workspace, "work",
                                       childprocess::InheritedEnvironment::current());
  ASSERT_TRUE(process);

  std::mutex mutex;
  std::vector<domain::AISessionEvent> events;
  ToolSession::Setup setup;
  setup.id = id;
  setup.tool = adapter->tool();
  setup.workspace = workspace.workspace;
  setup.title = task;
  setup.adapter = adapter;
  setup.process = *process;
  setup.channel = ToolChannel::pipes;
  setup.startup = adapter->startup(workspace, task, std::nullopt);
  setup.clock = std::shared_ptr<const qv::Clock>(&qv::SystemClock::shared(), [](const qv::Clock*) {});
  setup.onStateChange = [&mutex, &events](domain::AISessionEvent event) -> Async<void> {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
    co_return;
  };
  auto session = ToolSession::make(threads.context().get_executor(), std::move(setup));
  *held = session;
  auto quick = call(session->transcriptUpdates(std::nullopt));
  auto slow = call(session->transcriptUpdates(std::nullopt));
  auto seenQuickly = std::make_shared<std::vector<domain::TranscriptEntry>>();
  // The reader owns its stream and the list it fills, whatever becomes of the test's locals.
  auto guard = std::make_shared<std::mutex>();
  auto quickEnded = std::make_shared<std::promise<void>>();
  auto quickDone = quickEnded->get_future();
  auto reader = [quick = std::move(quick), seenQuickly, guard, quickEnded]() mutable -> Async<void> {
    while (auto entry = co_await quick.next()) {
      std::lock_guard lock(*guard);
      seenQuickly->push_back(std::move(*entry));
    }
    quickEnded->set_value();
  };
  asio::co_spawn(threads.context(), std::move(reader), asio::detached);
  EXPECT_EQ(call(session->state()), domain::AISessionState(State::starting{}));
  call(session->start());

  // A high-risk command: a delegated device may not approve it; the owner's full client does.
  auto state = waitFor(*session, awaitsApproval);
  ASSERT_TRUE(awaitsApproval(state)) << stateName(state);
  auto request = std::get<State::awaitingApproval>(state).request;
  EXPECT_EQ(request.risk, domain::ApprovalRisk::high);
  EXPECT_EQ(call(session->decide(request.id, domain::ApprovalDecision::approve, domain::DeviceClass::delegated)).error(),
            domain::AIServiceError(ErrorCase::approvalNotPermittedForDevice{domain::DeviceClass::fullClient}));
  ASSERT_TRUE(call(session->decide(request.id, domain::ApprovalDecision::approve, domain::DeviceClass::fullClient)));
  // One of medium risk recognised exactly, then one of low risk: a delegated device may approve both.
  for (const auto risk : {domain::ApprovalRisk::medium, domain::ApprovalRisk::low}) {
    state = waitFor(*session, [&](const auto& now) {
      return awaitsApproval(now) && std::get<State::awaitingApproval>(now).request.id != request.id;
    });
    ASSERT_TRUE(awaitsApproval(state)) << stateName(state);
    request = std::get<State::awaitingApproval>(state).request;
    EXPECT_EQ(request.risk, risk) << request.description;
    EXPECT_EQ(request.confidence, domain::DetectionConfidence::exact);
    ASSERT_TRUE(call(session->decide(request.id, domain::ApprovalDecision::approve, domain::DeviceClass::delegated)));
  }
  // The turn's end waits for input; a reply starts the second turn, whose approval is rejected.
  state = waitFor(*session, awaitsInput);
  ASSERT_TRUE(awaitsInput(state)) << stateName(state);
  EXPECT_FALSE(fs::exists(work() / "old"));
  EXPECT_TRUE(fs::exists(work() / "made"));
  ASSERT_TRUE(call(session->reply("go on")));
  state = waitFor(*session, awaitsApproval);
  ASSERT_TRUE(awaitsApproval(state)) << stateName(state);
  request = std::get<State::awaitingApproval>(state).request;
  ASSERT_TRUE(call(session->decide(request.id, domain::ApprovalDecision::reject, domain::DeviceClass::delegated)));
  state = waitFor(*session, awaitsInput);
  ASSERT_TRUE(awaitsInput(state)) << stateName(state);
  EXPECT_FALSE(fs::exists(work() / "never"));
  ASSERT_TRUE(call(session->stop()));
  EXPECT_EQ(call(session->state()), domain::AISessionState(State::stopped{}));
  bridge->unregisterSession(id);

  const auto transcript = call(session->transcript());
  std::vector<std::optional<domain::ApprovalDecision>> decisions;
  std::vector<std::string> said;
  for (const auto& entry : transcript) {
    if (const auto* approval = std::get_if<Entry::approval>(&entry)) decisions.push_back(approval->decision);
    if (const auto* message = std::get_if<Entry::assistantMessage>(&entry)) said.push_back(message->text);
  }
  // The kinds in order. The tool's own output and its bridged questions come by separate ways, so an
  // approval is only placed between the output before it was asked and the output of its command.
  std::vector<std::string_view> kinds;
  std::vector<std::size_t> outputsBeforeApproval;
  std::size_t outputs = 0;
  for (const auto& entry : transcript) {
    if (std::holds_alternative<Entry::approval>(entry)) {
      outputsBeforeApproval.push_back(outputs);
      continue;
    }
    if (std::holds_alternative<Entry::toolOutput>(entry)) ++outputs;
    kinds.push_back(std::holds_alternative<Entry::userMessage>(entry)        ? "user"
                    : std::holds_alternative<Entry::assistantMessage>(entry) ? "assistant"
                    : std::holds_alternative<Entry::toolCall>(entry)         ? "call"
                    : std::holds_alternative<Entry::toolOutput>(entry)       ? "output"
                                                                              : "other");
  }
  EXPECT_EQ(kinds, (std::vector<std::string_view>{"assistant", "call", "output", "assistant", "call", "output", "assistant",
                                                  "call", "output", "assistant", "user", "assistant", "call", "output",
                                                  "assistant"}));
  EXPECT_EQ(outputsBeforeApproval, (std::vector<std::size_t>{0, 1, 2, 3}));
  EXPECT_EQ(decisions, (std::vector<std::optional<domain::ApprovalDecision>>{
                           domain::ApprovalDecision::approve, domain::ApprovalDecision::approve, domain::ApprovalDecision::approve,
                           domain::ApprovalDecision::reject}));
  EXPECT_EQ(said, (std::vector<std::string>{"Clearing up.", "Making.", "Reading.", "Shall I go on?", "Trying.", "Second turn over."}));
  // Both subscribers saw the entries in order, the updated approvals after their first form.
  std::vector<domain::TranscriptEntry> seenSlowly;
  while (auto entry = slow.tryNext()) {
    if (!*entry) break;
    seenSlowly.push_back(std::move(**entry));
  }
  // The stop ended both streams: the quick reader has seen all it will.
  ASSERT_EQ(quickDone.wait_for(60s), std::future_status::ready);
  std::scoped_lock lock(mutex, *guard);
  EXPECT_EQ(*seenQuickly, seenSlowly);
  ASSERT_FALSE(seenSlowly.empty());
  EXPECT_EQ(seenSlowly.back(), transcript.back());
  // The announcements: working, then waits and work in turn, stopped last.
  ASSERT_GE(events.size(), 8u);
  EXPECT_TRUE(std::holds_alternative<State::working>(events.front().state()));
  EXPECT_TRUE(std::holds_alternative<State::stopped>(events.back().state()));
}

std::string commandStep(const std::string& text, const std::string& command) {
  nlohmann::json input{{"cmd", command}, {"sandbox_permissions", "require_escalated"}, {"justification", "the test asks"}};
  return nlohmann::json{{"text", text}, {"tool", "exec_command"}, {"input", std::move(input)}}.dump();
}

TEST_F(ToolSessionLive, CodexOverJSONRPCApprovedDeclinedAndInterruptedOnStop) {
  // The tool refuses a home in the system's temporary folder.
  std::string pattern = (fs::current_path() / "qv-tool-home-XXXXXX").string();
  const fs::path toolHome = ::mkdtemp(pattern.data());
  struct Removal {
    fs::path path;
    ~Removal() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } removal{toolHome};
  fs::create_directories(toolHome / "codex");
  const auto made = work() / "made";
  const auto steps = "[" + commandStep("Running it.", "printf 'out\\n'") + R"(,{"text":"Printed."},)" +
                     commandStep("Touching.", "touch " + made.string()) + R"(,{"text":"Left alone."},)" +
                     commandStep("Waiting.", "sleep 600") + R"(,{"text":"Never."}])";
  const auto script = temporary.path() / "script.json";
  std::ofstream(script) << R"({"openai":)" << steps << "}";
  test::ScriptPeer stub(test::testSourceFolder() / "tests/support/model_stub.py",
                        {"0", script.string(), (temporary.path() / "requests.log").string()});
  const std::string port = stub.greeting().substr(stub.greeting().find(' ') + 1);
  std::ofstream(toolHome / "codex/config.toml")
      << "model = \"stub-model\"\nmodel_provider = \"stub\"\napproval_policy = \"on-request\"\n"
         "sandbox_mode = \"workspace-write\"\n[model_providers.stub]\nname = \"stub\"\n"
         "base_url = \"http://127.0.0.1:"
      << port << "/v1\"\nwire_api = \"responses\"\nenv_key = \"STUB_API_KEY\"\n";

  auto adapter = std::make_shared<JSONRPCAdapter>(ToolLocator{{bin.string()}}, domain::RiskAssessor::standard());
  const auto workspace = domain::WorkspacePath::root(domain::WorkspaceID{Uuid::random()});
  const std::string task = "print something";
  auto plan = adapter->launchPlan(workspace, task, std::nullopt, std::nullopt);
  plan.environment.insert({{"HOME", toolHome.string()},
                           {"CODEX_HOME", (toolHome / "codex").string()},
                           {"STUB_API_KEY", "sk-test-stub"},
                           {"PATH", bin.string() + ":/usr/bin:/bin"}});
  auto launched = ToolLauncher{}.launch(threads.context().get_executor(), plan, work().string(), workspace.workspace, "work",
                                        childprocess::InheritedEnvironment::current());
  ASSERT_TRUE(launched);
  auto process = std::make_shared<testing::RecordingTool>(*launched);
  ToolSession::Setup setup;
  setup.id = domain::AISessionID{Uuid::random()};
  setup.tool = adapter->tool();
  setup.workspace = workspace.workspace;
  setup.adapter = adapter;
  setup.process = process;
  setup.channel = ToolChannel::pipes;
  setup.startup = adapter->startup(workspace, task, std::nullopt);
  setup.clock = std::shared_ptr<const qv::Clock>(&qv::SystemClock::shared(), [](const qv::Clock*) {});
  setup.onStateChange = [](domain::AISessionEvent) -> Async<void> { co_return; };
  auto session = ToolSession::make(threads.context().get_executor(), std::move(setup));
  call(session->start());

  auto state = waitFor(*session, awaitsApproval);
  ASSERT_TRUE(awaitsApproval(state)) << stateName(state);
  auto request = std::get<State::awaitingApproval>(state).request;
  ASSERT_TRUE(call(session->decide(request.id, domain::ApprovalDecision::approve, domain::DeviceClass::fullClient)));
  state = waitFor(*session, awaitsInput);
  ASSERT_EQ(state, domain::AISessionState(State::awaitingInput{domain::SessionWordingCase::tool{"Printed."}}));
  ASSERT_TRUE(call(session->reply("make the file")));
  state = waitFor(*session, awaitsApproval);
  ASSERT_TRUE(awaitsApproval(state)) << stateName(state);
  request = std::get<State::awaitingApproval>(state).request;
  ASSERT_TRUE(call(session->decide(request.id, domain::ApprovalDecision::reject, domain::DeviceClass::delegated)));
  state = waitFor(*session, awaitsInput);
  ASSERT_EQ(state, domain::AISessionState(State::awaitingInput{domain::SessionWordingCase::tool{"Left alone."}}));
  EXPECT_FALSE(fs::exists(made));
  ASSERT_TRUE(call(session->reply("wait a while")));
  state = waitFor(*session, awaitsApproval);
  ASSERT_TRUE(awaitsApproval(state)) << stateName(state);
  request = std::get<State::awaitingApproval>(state).request;
  ASSERT_TRUE(call(session->decide(request.id, domain::ApprovalDecision::approve, domain::DeviceClass::fullClient)));
  // The stop comes while the approved command runs.
  const auto running = [&] {
    return std::ranges::any_of(call(session->transcript()), [](const auto& entry) {
      const auto* shown = std::get_if<Entry::toolCall>(&entry);
      return shown && shown->summary.find("sleep 600") != std::string::npos;
    });
  };
  const auto deadline = std::chrono::steady_clock::now() + 90s;
  while (!running() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(running());
  ASSERT_TRUE(call(session->stop()));
  EXPECT_EQ(call(session->state()), domain::AISessionState(State::stopped{}));
  const auto sent = process->sent();
  ASSERT_FALSE(sent.empty());
  EXPECT_NE(sent.back().find(R"("method":"turn\/interrupt")"), std::string::npos) << sent.back();
  for (const auto& entry : call(session->transcript())) {
    const auto* message = std::get_if<Entry::assistantMessage>(&entry);
    EXPECT_TRUE(!message || message->text != "Never.");
  }
}

}  // namespace
}  // namespace qv::ai
