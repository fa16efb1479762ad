// A subscribed device that stops reading while the agent publishes a flood of events, over loopback QUIC:
// the agent holds only what its subscription keeps and what the link lets through, and the device, reading
// again, gets the newest events.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <fstream>

#include "AgentCore/notifications/NotificationObjects.h"
#include "contracts/NotificationPayload.h"
#include "contracts/ServiceErrorPayload.h"
#include "support/AgentUnderTest.h"
#include "support/DeviceSimulator.h"
#include "support/TemporaryFolder.h"

namespace qv::agent {
namespace {

using namespace std::chrono_literals;
using concurrency::Async;
using testing::AgentUnderTest;
using testing::SimulatedDevices;

std::int64_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::int64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

// One terminal's finished commands, told apart by their names ("1", "2", ...).
const domain::TerminalSessionID terminal{qv::Uuid::random()};

Async<void> publishCommands(std::shared_ptr<NotificationAgentService> service, int first, int count) {
  for (int index = first; index < first + count; ++index) {
    domain::DomainEvent event{domain::EventID(qv::Uuid::random()), domain::EventKindCase::commandFinished{0, {}},
                              qv::Timestamp{}, domain::EventSubjectCase::terminalSession{terminal},
                              std::to_string(index)};
    (void)co_await service->publish(std::move(event), std::nullopt, std::nullopt, std::nullopt, false);
  }
}

TEST(NotificationSubscriberMemory, ADeviceThatStopsReadingLeavesTheAgentFlatAndThenGetsTheNewestEvents) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "resident memory says nothing under a sanitizer, whose quarantine holds freed memory";
#endif
  AgentUnderTest agent;
  test::TemporaryFolder data;
  // Each reading of the clock is two minutes later, so no event is held back as a repeat of the last.
  auto ticks = std::make_shared<std::atomic<std::int64_t>>(0);
  auto now = [ticks] {
    return qv::timestampFromMicroseconds(1'700'000'000'000'000 + ticks->fetch_add(1) * 120'000'000);
  };
  auto objects = NotificationObjects::make(
      agent.executor(), concurrency::BlockingIOExecutor::make(agent.executor(), "test.notifications", 1),
      AgentStorageLayout{data.path()}, now);
  notifications::NotificationFanout fanout(
      notifications::PayloadCrypto(std::make_shared<security::SealedNotification>(security::SoftwareKeyPair::generate())),
      domain::DeviceID{"agent"});
  auto service = objects.service(std::make_shared<const notifications::NotificationDispatcher>(
      objects.rules, objects.recipients, std::move(fanout),
      std::make_shared<notifications::RefusingPushSender>("no pushes here"), objects.presence, nullptr));
  agent.registerService(service);

  SimulatedDevices devices;
  auto simulator = devices.greeted(agent.pairedDevice());
  auto subscribed =
      devices.await(simulator->stream(wire::MessageType::subscribeNotifications, contracts::EmptyRequest{}));
  ASSERT_TRUE(subscribed) << subscribed.error().text();
  auto& stream = **subscribed;
  // The device cannot tell when the agent has taken its subscription in, and an event published before
  // that goes to nobody: publish until the first one arrives.
  bool delivers = false;
  for (int attempt = 0; attempt < 30 && !delivers; ++attempt) {
    agent.run(publishCommands(service, 0, 1));
    auto first = devices.await(stream.nextItem<contracts::NotificationPayload>(1s), 5s);
    delivers = first && *first;
  }
  ASSERT_TRUE(delivers) << "the subscription delivers";

  simulator->pauseReading();
  // The first rounds fill what lies between the two: the device's link budget, both QUIC windows and the
  // agent's sending. Past them the agent's sends wait, and only its subscription's buffer takes events.
  constexpr int rounds = 10;
  constexpr int perRound = 10'000;
  std::vector<std::int64_t> resident;
  for (int round = 0; round < rounds; ++round) {
    agent.run(publishCommands(service, 1 + round * perRound, perRound), 120s);
    resident.push_back(residentBytes());
  }
  const auto grown = resident.back() - resident[rounds / 2 - 1];
  EXPECT_LT(grown, 16 << 20) << "resident memory after each round of " << perRound << " events (MB): " << [&] {
    std::string figures;
    for (auto bytes : resident) figures += std::to_string(bytes >> 20) + " ";
    return figures;
  }();

  simulator->resumeReading();
  const std::string newest = std::to_string(rounds * perRound);
  int delivered = 0;
  std::optional<std::string> last;
  while (last != newest) {
    auto item = devices.await(stream.nextItem<contracts::NotificationPayload>(20s), 30s);
    ASSERT_TRUE(item && *item) << "after " << delivered << " events, the last " << last.value_or("none");
    last = (*item)->subjectName;
    ++delivered;
  }
  EXPECT_LT(delivered, rounds * perRound) << "the oldest events the device did not take are dropped";
  devices.closeAll();
}

}  // namespace
}  // namespace qv::agent
