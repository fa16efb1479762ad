// Live notifications end to end: 10,000 events published by a notifier reach one subscribed simulated
// device over loopback QUIC, against the same number of same-sized messages from a publisher client to a
// subscriber client through a loopback MQTT broker at QoS 0, in the same run (the ratio; the goal is at
// most twice the broker's time).
#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "AgentCore/notifications/NotificationObjects.h"
#include "WireProtocol/WireCodec.h"
#include "contracts/NotificationPayload.h"
#include "contracts/ServiceErrorPayload.h"
#include "support/AgentUnderTest.h"
#include "support/DeviceSimulator.h"
#include "support/TemporaryFolder.h"

namespace {

using qv::testing::AgentUnderTest;
using qv::testing::SimulatedDevices;
using Clock = std::chrono::steady_clock;

constexpr int eventCount = 10'000;
// Events published and not yet received: kept below the subscription's buffer, so none is dropped.
constexpr int window = 128;
constexpr std::uint16_t brokerPort = 18'830;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

qv::domain::DomainEvent commandEvent(int index) {
  return {qv::domain::EventID(qv::Uuid::random()), qv::domain::EventKindCase::commandFinished{index % 2, std::nullopt},
          qv::Timestamp{}, qv::domain::EventSubjectCase::terminalSession{qv::domain::TerminalSessionID(qv::Uuid::random())},
          "make test"};
}

qv::concurrency::Async<void> publishSome(std::shared_ptr<qv::agent::NotificationAgentService> service, int count,
                                         int first) {
  for (int index = first; index < first + count; ++index)
    (void)co_await service->publish(commandEvent(index), std::nullopt, std::nullopt, std::nullopt, false);
}

qv::concurrency::Async<void> drain(qv::testing::SimulatedStream& stream, std::atomic<int>& received,
                                   std::atomic<bool>& failed) {
  while (received < eventCount) {
    auto item = co_await stream.next();
    if (!item || !*item) {
      failed = true;
      co_return;
    }
    ++received;
  }
}

pid_t spawnQuiet(std::vector<std::string> words) {
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = -1;
  const int failed = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return failed == 0 ? child : -1;
}

bool onPath(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

// Seconds from the publisher's start until the subscriber took `count` messages of `size` bytes; negative
// when the broker could not be used.
double brokerSeconds(int count, std::size_t size) {
  qv::test::TemporaryFolder folder;
  const auto lines = folder.path() / "messages";
  {
    std::ofstream out(lines);
    const std::string message(size, 'x');
    for (int index = 0; index < count; ++index) out << message << '\n';
  }
  const auto port = std::to_string(brokerPort);
  const pid_t broker = spawnQuiet({"mosquitto", "-p", port});
  if (broker < 0) return -1;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const pid_t subscriber = spawnQuiet({"mosquitto_sub", "-h", "127.0.0.1", "-p", port, "-t", "bench", "-q", "0", "-C",
                                       std::to_string(count)});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto start = Clock::now();
  const auto publish = "mosquitto_pub -h 127.0.0.1 -p " + port + " -t bench -q 0 -l < '" + lines.string() + "'";
  const int published = std::system(publish.c_str());
  int status = 0;
  ::waitpid(subscriber, &status, 0);
  const double seconds = secondsSince(start);
  ::kill(broker, SIGTERM);
  ::waitpid(broker, nullptr, 0);
  return published == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

void NotificationEventsAgainstBroker(benchmark::State& state) {
  if (!onPath("mosquitto") || !onPath("mosquitto_pub")) {
    state.SkipWithError("mosquitto and its clients are not installed (scripts/setup installs them)");
    return;
  }
  AgentUnderTest agent;
  // The agent's notification objects over a data folder of their own; pushes are refused, so only the
  // live streams deliver.
  qv::test::TemporaryFolder data;
  auto objects = qv::agent::NotificationObjects::make(
      agent.executor(), qv::concurrency::BlockingIOExecutor::make(agent.executor(), "bench.notifications", 1),
      qv::agent::AgentStorageLayout{data.path()}, [] { return qv::Timestamp{}; });
  qv::notifications::NotificationFanout fanout(
      qv::notifications::PayloadCrypto(
          std::make_shared<qv::security::SealedNotification>(qv::security::SoftwareKeyPair::generate())),
      qv::domain::DeviceID{"agent"});
  auto sender = std::make_shared<qv::notifications::RefusingPushSender>("the benchmark sends no pushes");
  auto service = objects.service(std::make_shared<const qv::notifications::NotificationDispatcher>(
      objects.rules, objects.recipients, std::move(fanout), std::move(sender), objects.presence, nullptr));
  agent.registerService(service);
  SimulatedDevices devices;
  auto simulator = devices.greeted(agent.pairedDevice());
  auto subscribed = devices.await(simulator->stream(qv::wire::MessageType::subscribeNotifications,
                                                    qv::contracts::EmptyRequest{}));
  if (!subscribed) {
    state.SkipWithError(subscribed.error().text().c_str());
    return;
  }
  auto stream = std::move(*subscribed);
  // The request is only sent by now: events published before the agent holds the subscription would
  // never reach it, so the clock starts once it does.
  const auto waitingSince = Clock::now();
  while (objects.streams->subscribedDevices().empty() && secondsSince(waitingSince) < 30)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (objects.streams->subscribedDevices().empty()) {
    state.SkipWithError("the agent never held the subscription");
    return;
  }
  const auto size = qv::wire::WireCodec()
                        .encode(qv::contracts::NotificationPayload::fromEvent(commandEvent(0), std::nullopt, std::nullopt))
                        ->size();
  for (auto _ : state) {
    std::atomic<int> received = 0;
    std::atomic<bool> failed = false;
    const auto start = Clock::now();
    std::thread publisher([&] {
      int published = 0;
      while (published < eventCount && !failed) {
        const int room = std::min(window - (published - received.load()), eventCount - published);
        if (room <= 0) {
          std::this_thread::yield();
          continue;
        }
        agent.run(publishSome(service, room, published));
        published += room;
      }
    });
    // The device takes every event on its own executor: one hand-off for the whole run, not one per event.
    devices.await(drain(*stream, received, failed), std::chrono::minutes(5));
    const double seconds = secondsSince(start);
    publisher.join();
    if (failed) {
      state.SkipWithError("the subscription ended before every event arrived");
      return;
    }
    const double broker = brokerSeconds(eventCount, size);
    if (broker < 0) {
      state.SkipWithError("the loopback broker could not be used");
      return;
    }
    state.SetIterationTime(seconds);
    state.counters["events_per_s"] = eventCount / seconds;
    state.counters["broker_messages_per_s"] = eventCount / broker;
    state.counters["time_over_broker"] = seconds / broker;
  }
}
BENCHMARK(NotificationEventsAgainstBroker)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
