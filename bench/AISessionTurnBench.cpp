// One turn of an AI session from a simulated device through the agent over loopback QUIC — the task
// given, the approval asked over the permission bridge and decided by the device, the command run, the
// answer read — against the same turn of `claude -p` run from a shell with a bridge that always allows;
// printed as a ratio in one run (the goal is at most 1.3). Run it inside tests/support/private-network
// (as root) with QV_SOURCE_DIR set, so that the tool can reach nothing but the model stub.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "AIService/AISessions.h"
#include "AIService/StreamJSONAdapter.h"
#include "AgentCore/ai/AIAgentService.h"
#include "TerminalService/TerminalSessions.h"
#include "WireProtocol/WireCodec.h"
#include "contracts/AIRequestContracts.h"
#include "support/AgentUnderTest.h"
#include "support/PinnedAITools.h"
#include "support/ScriptPeer.h"
#include "support/TemporaryFolder.h"

namespace {

using Clock = std::chrono::steady_clock;
using qv::wire::MessageType;
using Kind = qv::contracts::AISessionStateDTO::Kind;
namespace fs = std::filesystem;

constexpr int turns = 3;

// The one workspace of the benchmark.
class OneFolder final : public qv::terminal::TerminalWorkspaceLocating {
 public:
  explicit OneFolder(fs::path folder) : folder_(std::move(folder)) {}
  qv::concurrency::Async<std::optional<qv::terminal::TerminalWorkspaceLocation>> location(qv::domain::WorkspaceID) override {
    co_return qv::terminal::TerminalWorkspaceLocation{folder_, "work", {}};
  }
  qv::concurrency::Async<std::expected<std::optional<qv::terminal::TerminalWorkspaceLocation>, qv::domain::TerminalError>>
  location(qv::domain::WorkspaceID, std::string) override {
    co_return std::optional<qv::terminal::TerminalWorkspaceLocation>(qv::terminal::TerminalWorkspaceLocation{folder_, "work", {}});
  }

 private:
  fs::path folder_;
};

// The listed session once it is in `kind`; none after a minute.
std::optional<qv::contracts::AISessionDTO> reaches(qv::testing::SimulatedDevices& devices,
                                                   qv::testing::DeviceSimulator& device, const qv::Uuid& id, Kind kind) {
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < deadline) {
    auto listed = devices.await(device.requestJson(MessageType::listAISessions, "{}"));
    if (listed) {
      auto list = qv::wire::WireCodec().decode<qv::contracts::ListAISessionsResponse>(qv::Bytes::fromText(*listed).span());
      if (list)
        for (const auto& session : list->sessions)
          if (session.id == id && session.state.kind == kind) return session;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::nullopt;
}

void AISessionTurnAgainstShell(benchmark::State& state) {
  const auto bin = qv::test::pinnedAIToolsBin();
  if (!bin) return state.SkipWithError(qv::test::pinnedAIToolsMissing);
  if (std::getenv("QV_PRIVATE_NETWORK") == nullptr || std::getenv("QV_SOURCE_DIR") == nullptr)
    return state.SkipWithError("run it inside tests/support/private-network with QV_SOURCE_DIR set");
  qv::test::TemporaryFolder temporary;
  const auto home = temporary.path() / "home";
  const auto work = temporary.path() / "work";
  fs::create_directories(home);
  fs::create_directories(work);
  // Each turn takes a call of the shell tool and then the answer.
  std::string steps = "[";
  for (int step = 0; step < 4 * (turns + 1); ++step) {
    if (step) steps += ",";
    steps += step % 2 == 0 ? R"({"text":"Making.","tool":"Bash","input":{"command":"touch made","description":"make a file"}})"
                           : R"({"text":"Made it."})";
  }
  steps += "]";
  const auto script = temporary.path() / "script.json";
  std::ofstream(script) << R"({"aside":"A title","anthropic":)" << steps << "}";
  qv::test::ScriptPeer stub(qv::test::testSourceFolder() / "tests/support/model_stub.py",
                            {"0", script.string(), (temporary.path() / "requests.log").string()});
  const std::string port = stub.greeting().substr(stub.greeting().find(' ') + 1);

  // The agent, serving the ai domain over a registry that launches claude over pipes with the bridge.
  qv::testing::AgentUnderTest agent;
  auto adapter = std::make_shared<qv::ai::StreamJSONAdapter>(qv::ai::ToolLocator{{bin->string()}},
                                                             qv::domain::RiskAssessor::standard());
  qv::ai::AISessions::Setup setup;
  setup.registry = std::make_shared<qv::ai::AdapterRegistry>(std::vector<qv::ai::SharedAdapter>{adapter},
                                                             qv::ai::AdapterRegistry::genericFallback());
  setup.locator = std::make_shared<OneFolder>(work);
  setup.bridge = qv::ai::PermissionBridge::make(agent.executor(), temporary.path() / "bridge", temporary.path());
  setup.limits.maxSessions = 16;
  setup.clock = std::shared_ptr<const qv::Clock>(&qv::SystemClock::shared(), [](const qv::Clock*) {});
  setup.environment = {{"HOME", home.string()},
                       {"ANTHROPIC_BASE_URL", "http://127.0.0.1:" + port},
                       {"ANTHROPIC_API_KEY", "sk-test-stub"},
                       {"PATH", bin->string() + ":/usr/bin:/bin"}};
  setup.home = home.string();
  auto sessions = qv::ai::AISessions::make(agent.executor(), setup);
  qv::agent::AIAgentService::Parts parts;
  parts.executor = agent.executor();
  parts.sessions = sessions;
  agent.registerService(std::make_shared<qv::agent::AIAgentService>(std::move(parts)));
  qv::testing::SimulatedDevices devices;
  auto device = devices.greeted(agent.pairedDevice("Phone"));
  const std::string workspace = qv::Uuid::random().text();

  // One turn through the agent: false when a step did not come.
  const auto agentTurn = [&]() -> bool {
    auto started = devices.await(device->requestJson(
        MessageType::startAISession, R"({"tool":"claude","workspace":")" + workspace + R"(","task":"make a file","token":""})"));
    if (!started) return false;
    const auto id = qv::wire::WireCodec().decode<qv::contracts::AISessionDTO>(qv::Bytes::fromText(*started).span())->id;
    const auto asking = reaches(devices, *device, id, Kind::awaitingApproval);
    if (!asking || !asking->state.approval) return false;
    auto decided = devices.await(device->requestJson(
        MessageType::decideAIApproval, R"({"session":")" + id.text() + R"(","approval":")" +
                                           asking->state.approval->id.text() + R"(","decision":"approve","token":""})"));
    if (!decided || !reaches(devices, *device, id, Kind::awaitingInput)) return false;
    (void)devices.await(device->requestJson(MessageType::stopAISession, R"({"session":")" + id.text() + R"(","token":""})"));
    return true;
  };

  // The same turn from a shell, its approvals answered by a bridge that always allows.
  const auto allowing = qv::ai::PermissionBridge::make(agent.executor(), temporary.path() / "always", temporary.path());
  auto always = [adapter](qv::Bytes question) -> qv::concurrency::Async<std::optional<qv::Bytes>> {
    co_return adapter->encodeBridgedDecision(qv::domain::ApprovalDecision::approve, std::nullopt, question);
  };
  const auto endpoint = allowing->registerSession(qv::domain::AISessionID{qv::Uuid::random()}, std::move(always));
  if (!endpoint) return state.SkipWithError("the always-allowing bridge did not start");
  const std::string shellTurn = "cd '" + work.string() + "' && HOME='" + home.string() +
                                "' ANTHROPIC_BASE_URL=http://127.0.0.1:" + port + " ANTHROPIC_API_KEY=sk-test-stub '" +
                                (*bin / "claude").string() +
                                "' -p 'make a file' --output-format stream-json --verbose --mcp-config '" +
                                endpoint->configuration + "' --permission-prompt-tool " +
                                endpoint->permissionTool + " --permission-mode default > '" +
                                (temporary.path() / "turn.jsonl").string() + "' 2>/dev/null";

  // One of each first, so that neither pays for a cold start alone.
  if (!agentTurn()) return state.SkipWithError("the agent's turn did not complete");
  (void)std::system(shellTurn.c_str());

  for (auto _ : state) {
    const auto start = Clock::now();
    for (int turn = 0; turn < turns; ++turn)
      if (!agentTurn()) return state.SkipWithError("the agent's turn did not complete");
    const double ours = std::chrono::duration<double>(Clock::now() - start).count();
    const auto anchorStart = Clock::now();
    for (int turn = 0; turn < turns; ++turn)
      if (std::system(shellTurn.c_str()) != 0) return state.SkipWithError("the shell's turn failed");
    const double anchor = std::chrono::duration<double>(Clock::now() - anchorStart).count();
    state.SetIterationTime(ours / turns);
    state.counters["shell_turn_s"] = anchor / turns;
    state.counters["ratio_to_shell"] = ours / anchor;
  }
  agent.run(sessions->stopAll());
}
BENCHMARK(AISessionTurnAgainstShell)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
