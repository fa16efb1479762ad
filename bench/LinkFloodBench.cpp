// The agent's resident memory while one hostile peer floods 64 channels with frames that inflate to the
// payload limit and with empty records and never reads, beside its memory with one idle device, in the
// same run: the ratio is the figure (goal: at most 2). Each device is a device-simulator process of its
// own, so only the agent's side is counted.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "DeviceProcesses.h"
#include "support/AgentUnderTest.h"

namespace {

#ifdef QV_DEVICE_SIMULATOR_TOOL
using qv::testing::AgentUnderTest;
using Clock = std::chrono::steady_clock;

using qv::bench::residentMegabytes;

void ResidentMemoryUnderALinkFlood(benchmark::State& state) {
  AgentUnderTest agent;
  const auto idle = agent.dataFolder() / "idle.json";
  const auto hostile = agent.dataFolder() / "hostile.json";
  if (!agent.pairedDevice("Idle").save(idle) || !agent.pairedDevice("Hostile").save(hostile)) {
    state.SkipWithError("cannot write a device identity");
    return;
  }
  qv::bench::DeviceProcesses children;
  auto stopChildren = [&children] { children.stopAll(); };
  for (auto _ : state) {
    children.start({"events", "--identity", idle.string(), "--seconds", "600"});
    const auto until = Clock::now() + std::chrono::seconds(30);
    while (agent.sessionCount() < 1 && Clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (agent.sessionCount() < 1) {
      stopChildren();
      state.SkipWithError("the idle device did not connect");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double oneIdle = residentMegabytes();
    if (!children.start({"flood", "--identity", hostile.string(), "--count", "64", "--seconds", "600"})) {
      stopChildren();
      state.SkipWithError("the flooding device did not start");
      return;
    }
    // The flood fills what the agent lets it fill within a few seconds; the peak is read while it is held.
    double flooded = 0;
    for (int second = 0; second < 8; ++second) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      flooded = std::max(flooded, residentMegabytes());
    }
    stopChildren();
    state.SetIterationTime(1);
    state.counters["one_idle_device_MB"] = oneIdle;
    state.counters["under_flood_MB"] = flooded;
    state.counters["flood_over_idle"] = flooded / oneIdle;
  }
}
BENCHMARK(ResidentMemoryUnderALinkFlood)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
#endif

}  // namespace
