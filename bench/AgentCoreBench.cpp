// The agent core end to end: latency echo round trips per second of one simulated device over loopback QUIC
// against one byte echoed through a loopback sshd to cat and back, and against plain UDP echoes over
// loopback, in the same run (the ratios), with the thread switches and processor time one round trip costs;
// and the agent's resident memory with 1 and with 50 connected idle devices, each device a device-simulator
// process of its own so that only the agent's side is counted.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DeviceProcesses.h"
#include "LoopbackScp.h"
#include "WireProtocol/LatencyEcho.h"
#include "support/AgentUnderTest.h"
#include "support/DeviceSimulator.h"

namespace {

using qv::testing::AgentUnderTest;
using qv::testing::SimulatedDevice;
using qv::testing::SimulatedDevices;
using Clock = std::chrono::steady_clock;

constexpr int roundTrips = 2000;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// `count` round trips of a 16-byte datagram to an echoing thread over loopback; the seconds they took.
double udpEchoSeconds(int count) {
  const int server = ::socket(AF_INET, SOCK_DGRAM, 0);
  const int client = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length);
  std::thread echo([server, count] {
    std::array<char, 64> buffer{};
    for (int index = 0; index < count; ++index) {
      sockaddr_in from{};
      socklen_t fromLength = sizeof from;
      const auto received = ::recvfrom(server, buffer.data(), buffer.size(), 0,
                                       reinterpret_cast<sockaddr*>(&from), &fromLength);
      if (received <= 0) return;
      ::sendto(server, buffer.data(), static_cast<std::size_t>(received), 0,
               reinterpret_cast<sockaddr*>(&from), fromLength);
    }
  });
  std::array<char, 16> payload{"sequence:000000"};
  std::array<char, 64> answer{};
  const auto start = Clock::now();
  for (int index = 0; index < count; ++index) {
    ::sendto(client, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&address),
             sizeof address);
    ::recv(client, answer.data(), answer.size(), 0);
  }
  const double seconds = secondsSince(start);
  echo.join();
  ::close(client);
  ::close(server);
  return seconds;
}

// Voluntary context switches of every thread of this process so far, the agent's and the device's: each
// time a thread sleeps to wait for another's post (a strand hop, a wake-up through the reactor) counts.
// Preemptions by other processes do not.
std::int64_t processContextSwitches() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::int64_t>(usage.ru_nvcsw);
}

// Processor seconds every thread of this process has used so far.
double processCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// What `count` echo requests, each sent when the previous answer came, took, and the context switches
// they cost; or the first failure's text.
struct EchoRun {
  double seconds = 0;
  std::int64_t contextSwitches = 0;
  double cpuSeconds = 0;
  std::optional<std::string> failure;
};

// The device's loop runs where a device's own code runs, on its threads, as the ssh anchor's loop runs in
// its own process: one request's answer starts the next with no trip through the benchmark's thread.
qv::concurrency::Async<EchoRun> echoRoundTrips(std::shared_ptr<qv::testing::DeviceSimulator> simulator, int count) {
  EchoRun run;
  const std::int64_t switchesBefore = processContextSwitches();
  const double cpuBefore = processCpuSeconds();
  const auto start = Clock::now();
  for (std::int64_t sequence = 0; sequence < count; ++sequence) {
    const qv::wire::LatencyEchoPayload payload{sequence};
    auto echo = co_await simulator->request<qv::wire::LatencyEchoPayload>(qv::wire::MessageType::latencyEcho,
                                                                           payload);
    if (!echo) {
      run.failure = echo.error().text();
      co_return run;
    }
  }
  run.seconds = secondsSince(start);
  run.contextSwitches = processContextSwitches() - switchesBefore;
  run.cpuSeconds = processCpuSeconds() - cpuBefore;
  co_return run;
}

void LatencyEchoAgainstUdp(benchmark::State& state) {
  AgentUnderTest::Options options;
  options.echoesPerSecond = 1'000'000'000;
  AgentUnderTest agent(options);
  SimulatedDevices devices;
  auto simulator = devices.greeted(agent.pairedDevice());
  for (auto _ : state) {
    const EchoRun run = devices.await(echoRoundTrips(simulator, roundTrips), std::chrono::seconds(120));
    if (run.failure) {
      state.SkipWithError(run.failure->c_str());
      return;
    }
    const double echoSeconds = run.seconds;
    const double udpSeconds = udpEchoSeconds(roundTrips);
    state.SetIterationTime(echoSeconds);
    state.counters["echo_round_trips_per_s"] = roundTrips / echoSeconds;
    state.counters["udp_round_trips_per_s"] = roundTrips / udpSeconds;
    state.counters["echo_over_udp"] = udpSeconds / echoSeconds;
    // Both ends of the link live in this process: a plain UDP echo costs two switches a round trip.
    state.counters["echo_switches_per_round_trip"] = static_cast<double>(run.contextSwitches) / roundTrips;
    state.counters["echo_cpu_us_per_round_trip"] = run.cpuSeconds * 1e6 / roundTrips;
    // Above 1 when the agent's round trip is the shorter.
    char folder[] = "/tmp/qv-bench-ssh-echo-XXXXXX";
    if (::mkdtemp(folder) == nullptr) continue;
    if (auto sshd = qv::bench::LoopbackSshd::start(folder)) {
      if (auto sshSeconds = sshd->catEchoSeconds(roundTrips)) {
        state.counters["ssh_cat_round_trips_per_s"] = roundTrips / *sshSeconds;
        state.counters["echo_over_ssh_cat"] = *sshSeconds / echoSeconds;
      }
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
}
BENCHMARK(LatencyEchoAgainstUdp)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

#ifdef QV_DEVICE_SIMULATOR_TOOL
using qv::bench::residentMegabytes;

// The arguments of a device-simulator process that greets the agent and then waits for events, idle.
std::vector<std::string> idleDevice(const std::filesystem::path& identity) {
  return {"events", "--identity", identity.string(), "--seconds", "600"};
}

bool waitForSessions(AgentUnderTest& agent, std::int64_t count) {
  const auto until = Clock::now() + std::chrono::seconds(60);
  while (agent.sessionCount() < count) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

void ResidentMemoryWithIdleDevices(benchmark::State& state) {
  AgentUnderTest::Options options;
  options.deviceLimit = std::numeric_limits<std::int64_t>::max();
  AgentUnderTest agent(options);
  std::vector<std::filesystem::path> identities;
  for (int index = 0; index < 50; ++index) {
    identities.push_back(agent.dataFolder() / ("device-" + std::to_string(index) + ".json"));
    if (!agent.pairedDevice("Idle " + std::to_string(index)).save(identities.back())) {
      state.SkipWithError("cannot write a device identity");
      return;
    }
  }
  qv::bench::DeviceProcesses children;
  auto stopChildren = [&children] { children.stopAll(); };
  for (auto _ : state) {
    const double base = residentMegabytes();
    if (!children.start(idleDevice(identities[0])) || !waitForSessions(agent, 1)) {
      stopChildren();
      state.SkipWithError("the first device did not connect");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double one = residentMegabytes();
    for (std::size_t index = 1; index < identities.size(); ++index)
      children.start(idleDevice(identities[index]));
    if (!waitForSessions(agent, 50)) {
      stopChildren();
      state.SkipWithError("not every device connected");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double fifty = residentMegabytes();
    stopChildren();
    state.SetIterationTime(1);
    state.counters["base_MB"] = base;
    state.counters["one_device_MB"] = one;
    state.counters["fifty_devices_MB"] = fifty;
    state.counters["per_device_KB"] = (fifty - one) * 1024 / 49;
  }
}
BENCHMARK(ResidentMemoryWithIdleDevices)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
#endif

}  // namespace
