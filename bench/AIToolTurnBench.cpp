// One real turn of the stream-JSON tool driven through its adapter and a pipe process, against the same
// `claude -p` turn run from a shell into a file, both answered by the model stub; printed as a ratio in
// one run (the goal is at most 1.05). Run it inside tests/support/private-network (as root) with
// QV_SOURCE_DIR set, so that the tool can reach nothing but the stub.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "support/PinnedAITools.h"
#include "support/ScriptPeer.h"
#include "support/TemporaryFolder.h"
#include "support/ToolTurn.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int turns = 3;

void StreamJSONTurnAgainstShell(benchmark::State& state) {
  const auto bin = qv::test::pinnedAIToolsBin();
  if (!bin) return state.SkipWithError(qv::test::pinnedAIToolsMissing);
  if (std::getenv("QV_PRIVATE_NETWORK") == nullptr || std::getenv("QV_SOURCE_DIR") == nullptr)
    return state.SkipWithError("run it inside tests/support/private-network with QV_SOURCE_DIR set");
  qv::test::TemporaryFolder temporary;
  qv::test::ToolTurnSetting setting{*bin, temporary.path() / "home", temporary.path() / "work", ""};
  fs::create_directories(setting.home);
  fs::create_directories(setting.work);
  const auto script = qv::test::writeStubScript(temporary.path(), R"([{"text":"Hello from the stub."}])");
  qv::test::ScriptPeer stub(qv::test::testSourceFolder() / "tests/support/model_stub.py",
                            {"0", script.string(), (temporary.path() / "requests.log").string()});
  setting.port = stub.greeting().substr(stub.greeting().find(' ') + 1);
  const std::string shellTurn = "cd '" + setting.work.string() + "' && HOME='" + setting.home.string() +
                                "' ANTHROPIC_BASE_URL=http://127.0.0.1:" + setting.port +
                                " ANTHROPIC_API_KEY=sk-test-stub '" + (*bin / "claude").string() +
                                "' -p 'say hello' --output-format stream-json --verbose > '" +
                                (temporary.path() / "turn.jsonl").string() + "' 2>/dev/null";
  // One of each first, so that neither pays for a cold start alone.
  (void)qv::test::runStreamJSONTurn(setting, "say hello", std::nullopt, std::nullopt);
  (void)std::system(shellTurn.c_str());

  for (auto _ : state) {
    const auto start = Clock::now();
    for (int turn = 0; turn < turns; ++turn) {
      const auto result = qv::test::runStreamJSONTurn(setting, "say hello", std::nullopt, std::nullopt);
      if (!result.end) return state.SkipWithError("the adapter's turn never ended");
    }
    const double ours = std::chrono::duration<double>(Clock::now() - start).count();
    const auto anchorStart = Clock::now();
    for (int turn = 0; turn < turns; ++turn)
      if (std::system(shellTurn.c_str()) != 0) return state.SkipWithError("the shell's turn failed");
    const double anchor = std::chrono::duration<double>(Clock::now() - anchorStart).count();
    state.SetIterationTime(ours / turns);
    state.counters["shell_turn_s"] = anchor / turns;
    state.counters["ratio_to_shell"] = ours / anchor;
  }
}
BENCHMARK(StreamJSONTurnAgainstShell)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
