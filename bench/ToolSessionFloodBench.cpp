// A tool writing 200 MB to its terminal, read by a tool session through the pseudo-terminal, its headless
// screen and the generic screen adapter, against `script -q -c` recording the same command into a file
// (how a user records a terminal); printed as a ratio in one run (the goal is at most 2).
#include <benchmark/benchmark.h>

#include <asio/io_context.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "AIService/GenericPTYAdapter.h"
#include "AIService/ToolLauncher.h"
#include "AIService/ToolSession.h"
#include "ChildProcess/ChildProcessPlan.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr const char* flood =
    "yes 'compiling module 42 of 97: src/AIService/ToolSession.cpp [#####.....] 51%' | head -c 200000000";

// Runs the tool to its end under a session on this thread; false when it did not end.
bool throughSession() {
  asio::io_context context;
  qv::ai::GenericPTYAdapter::Settings settings;
  settings.id = "flood";
  settings.displayName = "Flood";
  auto adapter = std::make_shared<qv::ai::GenericPTYAdapter>(std::move(settings));
  qv::ai::ToolLauncher launcher;
  const qv::ai::ProcessLaunchPlan plan{"sh", {"-c", flood}, {}, qv::ai::ToolChannel::terminal};
  auto process = launcher.launch(context.get_executor(), plan, fs::temp_directory_path().string(),
                                 qv::domain::WorkspaceID{qv::Uuid::random()}, "bench",
                                 qv::childprocess::InheritedEnvironment::current());
  if (!process) return false;
  qv::ai::ToolSession::Setup setup;
  setup.id = qv::domain::AISessionID{qv::Uuid::random()};
  setup.tool = adapter->tool();
  setup.adapter = adapter;
  setup.process = *process;
  setup.channel = qv::ai::ToolChannel::terminal;
  setup.clock = std::shared_ptr<const qv::Clock>(&qv::SystemClock::shared(), [](const qv::Clock*) {});
  bool ended = false;
  setup.onStateChange = [&ended](qv::domain::AISessionEvent event) -> qv::concurrency::Async<void> {
    ended = ended || !qv::domain::isLive(event.state());
    co_return;
  };
  auto session = qv::ai::ToolSession::make(context.get_executor(), std::move(setup));
  asio::co_spawn(context, session->start(), asio::detached);
  const auto deadline = Clock::now() + std::chrono::minutes(10);
  while (!ended && Clock::now() < deadline) context.run_for(std::chrono::milliseconds(50));
  session.reset();
  context.run_for(std::chrono::milliseconds(50));
  return ended;
}

void ToolSessionFloodAgainstScript(benchmark::State& state) {
  const fs::path recording = fs::temp_directory_path() / ("qv-flood-" + std::to_string(::getpid()) + ".typescript");
  const std::string anchorCommand = std::string("script -q -c \"") + flood + "\" '" + recording.string() + "' >/dev/null";
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!throughSession()) return state.SkipWithError("the session never saw the tool end");
    const double ours = std::chrono::duration<double>(Clock::now() - start).count();
    const auto anchorStart = Clock::now();
    if (std::system(anchorCommand.c_str()) != 0) return state.SkipWithError("script failed");
    const double anchor = std::chrono::duration<double>(Clock::now() - anchorStart).count();
    std::error_code ignored;
    fs::remove(recording, ignored);
    state.SetIterationTime(ours);
    state.counters["script_s"] = anchor;
    state.counters["ratio_to_script"] = ours / anchor;
  }
}
BENCHMARK(ToolSessionFloodAgainstScript)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
