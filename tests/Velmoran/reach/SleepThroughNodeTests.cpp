// The running agent's sleep as the rendezvous node and a phone outside see it, with a stand-in logind on
// a private bus: the sleep waits for the node to hear of it, offers are declined while asleep, and at the
// wake the node hears the agent back and one renewal publishes it again; renewals run one at a time.
#include <nlohmann/json.hpp>

#include "AgentCore/FakeLogind.h"
#include "ReachingAgent.h"
#include "support/OutsidePhone.h"

namespace qv::app {
namespace {

using namespace std::chrono_literals;
using agent::testing::FakeLogind;
using agent::testing::PrivateBus;
using testing::OutsidePhone;

constexpr auto patience = 60s;

struct Registration {
  bool asleep = false;
  std::size_t candidates = 0;
};

struct SleepThroughNode : ReachingAgent {
  PrivateBus bus;
  std::optional<FakeLogind> logind;
  testing::RelayingNode node;
  testing::SimulatedDevices devices;

  void SetUp() override {
    ReachingAgent::SetUp();
    if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon did not start";
    logind.emplace(bus.address());
    ASSERT_TRUE(logind->isReady());
    logindBus = bus.address();
  }

  // The agent's registrations at the node, oldest first.
  std::vector<Registration> registrations() {
    std::vector<Registration> found;
    for (const auto& line : node.node.recorded("register")) {
      const auto json = qv::parseJson(line);
      if (!json || (*json)["device"] != agentID().rawValue) continue;
      found.push_back({(*json)["asleep"].get<bool>(), (*json)["candidates"].size()});
    }
    return found;
  }
  // Waits until a registration after the first `from` satisfies `wanted`.
  template <class Wanted>
  bool registersAfter(std::size_t from, Wanted wanted) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
      const auto found = registrations();
      for (std::size_t index = from; index < found.size(); ++index)
        if (wanted(found[index])) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
  }
  // The delay locks on sleep the agent took, oldest first.
  std::vector<FakeLogind::Inhibitor> sleepLocks() {
    auto locks = logind->inhibitors();
    std::erase_if(locks, [](const auto& lock) { return lock.what != "sleep" || lock.mode != "delay"; });
    return locks;
  }
  template <class Condition>
  static bool eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }
  std::int64_t count(const std::string& text) const {
    return std::ranges::count_if(logged(), [&text](const std::string& line) { return line.find(text) != std::string::npos; });
  }
};

const std::string wokeUp = "woke up: the service is published again";
const std::string published = "the service is published on port";

TEST_F(SleepThroughNode, TheNodeHearsOfTheSleepOffersWaitAndTheWakeRenewsOnce) {
  auto composition = compose(node.endpoint());
  const auto paired = trustedPhone(composition, "Phone");
  start(std::move(composition));
  OutsidePhone phone(devices, paired, node.endpoint());
  const std::string S = paired.id().rawValue;
  const auto offer = [&] {
    return phone.sealed(OutsidePhone::signalAt(qv::SystemClock::shared().now()), agentKeys()->agreementPublicKey());
  };

  // Present with its candidates, and holding logind's sleep until it has told the node.
  ASSERT_TRUE(registersAfter(0, [](const Registration& each) { return !each.asleep && each.candidates > 0; })) << printed();
  ASSERT_TRUE(eventually([this] {
    const auto locks = sleepLocks();
    return locks.size() == 1 && FakeLogind::isHeld(locks[0]);
  })) << printed();

  const auto beforeSleep = registrations().size();
  const auto sleepFrom = logged().size();
  logind->emitPrepareForSleep(true);
  EXPECT_TRUE(registersAfter(beforeSleep, [](const Registration& each) { return each.asleep && each.candidates == 0; }))
      << printed(sleepFrom);
  // Then logind may let the computer sleep.
  EXPECT_TRUE(eventually([this] { return !FakeLogind::isHeld(sleepLocks()[0]); })) << printed(sleepFrom);
  EXPECT_TRUE(waitForLine("sleep: this computer is going to sleep, announcing it to the nodes", sleepFrom)) << printed(sleepFrom);

  // Asleep, the agent declines what phones offer.
  {
    const auto from = logged().size();
    ASSERT_TRUE(phone.send(agentID(), offer()));
    EXPECT_TRUE(waitForLine("signals: this computer is asleep, the offer from " + S + " is declined", from, patience))
        << printed(from);
  }

  // The wake: the node hears the agent back with its candidates, after one renewal.
  const auto beforeWake = registrations().size();
  const auto wakeFrom = logged().size();
  const auto publishedBefore = count(published);
  logind->emitPrepareForSleep(false);
  const auto awake = waitForLine("sleep: this computer is fully awake, presence is announced again", wakeFrom, patience);
  ASSERT_TRUE(awake) << printed(wakeFrom);
  const auto renewed = waitForLine(wokeUp, *awake, patience);
  ASSERT_TRUE(renewed) << printed(wakeFrom);
  EXPECT_TRUE(waitForLine(published, *renewed, patience)) << printed(wakeFrom);
  EXPECT_TRUE(registersAfter(beforeWake, [](const Registration& each) { return !each.asleep && each.candidates > 0; }))
      << printed(wakeFrom);
  // Awake again, the offer is taken, and the next sleep is held the same way.
  {
    const auto from = logged().size();
    ASSERT_TRUE(phone.send(agentID(), offer()));
    EXPECT_TRUE(waitForLine("signals: from " + S + " \u2014 empty", from, patience)) << printed(from);
  }
  EXPECT_TRUE(eventually([this] {
    const auto locks = sleepLocks();
    return locks.size() == 2 && FakeLogind::isHeld(locks[1]);
  })) << printed(wakeFrom);
  // Past the announcer's poll: that wake renewed once and only once.
  EXPECT_FALSE(waitForLine(wokeUp, *renewed + 1, 7s)) << printed(wakeFrom);
  EXPECT_EQ(count(wokeUp), 1) << printed(wakeFrom);
  EXPECT_EQ(count(published), publishedBefore + 1) << printed(wakeFrom);
  const auto events = model->snapshot()->recentEvents;
  EXPECT_TRUE(std::ranges::any_of(events, [](const std::string& line) { return line.ends_with(wokeUp); }));
  devices.closeAll();
}

TEST_F(SleepThroughNode, WakesWithoutAnAnnouncedSleepRenewEachInTurn) {
  start(compose(node.endpoint()));
  ASSERT_TRUE(registersAfter(0, [](const Registration& each) { return !each.asleep && each.candidates > 0; })) << printed();
  const auto from = logged().size();
  const auto before = registrations().size();
  const auto publishedBefore = count(published);
  // Three wakes in a row with no sleep announced: each renews, and each renewal has published the agent
  // again before the next one begins.
  for (int wake = 0; wake < 3; ++wake) logind->emitPrepareForSleep(false);
  ASSERT_TRUE(eventually([&] { return count(wokeUp) == 3 && count(published) == publishedBefore + 3; })) << printed(from);
  std::vector<std::string> order;
  const auto texts = logged();
  for (std::size_t index = from; index < texts.size(); ++index) {
    if (texts[index].find(wokeUp) != std::string::npos) order.push_back("renewal");
    if (texts[index].find(published) != std::string::npos) order.push_back("published");
  }
  EXPECT_EQ(order, (std::vector<std::string>{"renewal", "published", "renewal", "published", "renewal", "published"}))
      << printed(from);
  EXPECT_FALSE(waitForLine("sleep: this computer is fully awake", from, 0s)) << "no sleep was announced";
  EXPECT_TRUE(registersAfter(before, [](const Registration& each) { return !each.asleep && each.candidates > 0; }));
}

}  // namespace
}  // namespace qv::app
