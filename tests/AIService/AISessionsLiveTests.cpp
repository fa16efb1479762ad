// The session registry without a terminal opener, over the real pinned claude tool on pipes with the
// permission bridge, against the model stub: started, decided and stopped through the service port,
// its state events streamed and its end archived.
#include <gtest/gtest.h>

#include <thread>

#include "../support/ContextThreads.h"
#include "../support/PinnedAITools.h"
#include "../support/ScriptPeer.h"
#include "AISessionsFakes.h"
#include "AIService/StreamJSONAdapter.h"
#include "support/ToolTurn.h"

namespace qv::ai {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using concurrency::Async;
namespace State = domain::AISessionStateCase;

class AISessionsLive : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto refused = test::realToolRunRefused()) GTEST_SKIP() << *refused;
    bin = *test::pinnedAIToolsBin();
    fs::create_directories(temporary.path() / "home");
  }
  template <class T>
  T call(Async<T> operation) {
    return testing::runOn(threads.context(), std::move(operation));
  }
  // The listed state of the session once `wanted` holds it, for a generous while.
  template <class Wanted>
  domain::AISessionState waitFor(AISessions& sessions, const domain::AISessionID& id, Wanted wanted) {
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (true) {
      for (const auto& session : call(sessions.sessions())) {
        if (session.id() == id && (wanted(session.state()) || std::chrono::steady_clock::now() > deadline)) {
          return session.state();
        }
      }
      std::this_thread::sleep_for(100ms);
    }
  }

  test::TemporaryFolder temporary;
  qv::testing::ContextThreads threads{2};
  fs::path bin;
};

TEST_F(AISessionsLive, ClaudeOverPipesDecidedThroughTheServicePort) {
  auto locator = std::make_shared<testing::FolderLocator>(temporary.path() / "workspaces");
  const auto workspace = locator->add("work");
  const auto work = locator->folder(workspace);
  const std::string making = "touch " + (work / "made").string();
  const auto steps = R"([{"text":"Making.","tool":"Bash","input":{"command":")" + making +
                     R"(","description":"make a file"}},{"text":"Made it."}])";
  const auto script = test::writeStubScript(temporary.path(), steps);
  test::ScriptPeer stub(test::testSourceFolder() / "tests/support/model_stub.py",
                        {"0", script.string(), (temporary.path() / "requests.log").string()});
  const std::string stubPort = stub.greeting().substr(stub.greeting().find(' ') + 1);

  auto archive = std::make_shared<SessionArchive>(temporary.path() / "archive", SessionArchive::Limits{});
  AISessions::Setup setup;
  setup.registry = std::make_shared<AdapterRegistry>(
      std::vector<SharedAdapter>{std::make_shared<StreamJSONAdapter>(ToolLocator{{bin.string()}}, domain::RiskAssessor::standard())},
      AdapterRegistry::genericFallback());
  setup.locator = locator;
  setup.bridge = PermissionBridge::make(threads.context().get_executor(), temporary.path() / "bridge", temporary.path());
  setup.archive = archive;
  setup.clock = std::shared_ptr<const qv::Clock>(&qv::SystemClock::shared(), [](const qv::Clock*) {});
  setup.blocking = concurrency::BlockingIOExecutor::make(threads.context().get_executor(), "quorvantel.test-ai", 2);
  setup.environment = {{"HOME", (temporary.path() / "home").string()},
                       {"ANTHROPIC_BASE_URL", "http://127.0.0.1:" + stubPort},
                       {"ANTHROPIC_API_KEY", "sk-test-stub"},
                       {"PATH", bin.string() + ":/usr/bin:/bin"}};
  setup.home = (temporary.path() / "home").string();
  auto sessions = AISessions::make(threads.context().get_executor(), setup);
  contracts::AIServicePort& service = *sessions;
  auto events = service.stateEvents();

  const auto tools = call(service.availableTools());
  ASSERT_FALSE(tools.empty());
  EXPECT_EQ(tools.front().id, WellKnownTool::claude);
  EXPECT_TRUE(tools.front().version.has_value());

  const auto started = call(service.start(WellKnownTool::claude, workspace, "make a file", {}));
  ASSERT_TRUE(started.has_value()) << ::testing::PrintToString(started.error());
  const auto id = started->id();
  auto state = waitFor(*sessions, id, [](const auto& now) { return std::holds_alternative<State::awaitingApproval>(now); });
  ASSERT_TRUE(std::holds_alternative<State::awaitingApproval>(state)) << stateName(state);
  const auto request = std::get<State::awaitingApproval>(state).request;
  ASSERT_TRUE(call(service.decide(domain::ApprovalDecision::approve, request.id, id, domain::DeviceClass::fullClient, {})));
  state = waitFor(*sessions, id, [](const auto& now) { return std::holds_alternative<State::awaitingInput>(now); });
  ASSERT_TRUE(std::holds_alternative<State::awaitingInput>(state)) << stateName(state);
  EXPECT_TRUE(fs::exists(work / "made"));

  // A stale decision is refused by the session, passed through unchanged.
  EXPECT_FALSE(call(service.decide(domain::ApprovalDecision::approve, request.id, id, domain::DeviceClass::fullClient, {})));
  ASSERT_TRUE(call(service.stop(id, {})));
  state = waitFor(*sessions, id, [](const auto& now) { return !domain::isLive(now); });
  EXPECT_TRUE(std::holds_alternative<State::stopped>(state)) << stateName(state);

  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!archive->session(id.rawValue) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  const auto record = archive->session(id.rawValue);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->directory, work.string());
  EXPECT_FALSE(record->entries.empty());
  EXPECT_EQ(setup.bridge->registrationCount(), 0u);

  std::vector<std::string> seen;
  while (auto event = events.tryNext()) {
    if (!*event) break;
    seen.emplace_back(stateName((**event).state()));
  }
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), "working");
  EXPECT_NE(std::find(seen.begin(), seen.end(), "awaitingApproval"), seen.end());
  EXPECT_EQ(seen.back(), "stopped");
  call(sessions->stopAll());
}

}  // namespace
}  // namespace qv::ai
