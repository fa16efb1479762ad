// The path upgrade's holds, switches and refusals; and the address-family comparison.
#include <gtest/gtest.h>

#include <atomic>

#include "support/QuicLoopback.h"
#include "TransportKit/PathUpgrade.h"

namespace qv::transport {
namespace {

using domain::NetworkPath;
using std::chrono::milliseconds;

class PathUpgradeTest : public ::testing::Test {
 protected:
  std::shared_ptr<PathUpgrade> make(std::chrono::nanoseconds hold) {
    return PathUpgrade::make(background.executor(), hold, [this](NetworkPath path) -> Async<bool> {
      std::promise<bool>* promise = nullptr;
      {
        std::lock_guard lock(mutex);
        asked.push_back(path);
        promise = &answers.at(asked.size() - 1);
      }
      co_return promise->get_future().get();
    });
  }
  void answer(std::size_t index, bool switched) { answers.at(index).set_value(switched); }
  std::vector<NetworkPath> askedSoFar() {
    std::lock_guard lock(mutex);
    return asked;
  }
  std::vector<NetworkPath> awaitAsked(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (askedSoFar().size() < count && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    return askedSoFar();
  }

  std::mutex mutex;
  std::vector<NetworkPath> asked;
  std::array<std::promise<bool>, 4> answers;
  // Last, so its threads stop before the members above that they use go away.
  qv::testing::BackgroundContext background{4};
};

TEST_F(PathUpgradeTest, RoutesInSightWaitForACurrentRouteThenTheBestIsHeld) {
  auto upgrade = make(milliseconds(20));
  background.await(upgrade->sighted(NetworkPath::direct));
  background.await(upgrade->sighted(NetworkPath::localNetwork));
  EXPECT_EQ(background.await(upgrade->candidate()), std::nullopt);
  background.await(upgrade->connected(NetworkPath::relay));
  EXPECT_EQ(background.await(upgrade->candidate()), NetworkPath::localNetwork);
  EXPECT_EQ(awaitAsked(1), std::vector<NetworkPath>{NetworkPath::localNetwork});
  answer(0, true);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (background.await(upgrade->current()) != NetworkPath::localNetwork && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_EQ(background.await(upgrade->current()), NetworkPath::localNetwork);
}

TEST_F(PathUpgradeTest, NoHoldForEqualOrWorseRoutesAndNoneForAVanishedCandidate) {
  auto upgrade = make(std::chrono::seconds(30));
  background.await(upgrade->connected(NetworkPath::direct));
  background.await(upgrade->sighted(NetworkPath::direct));
  background.await(upgrade->sighted(NetworkPath::relay));
  EXPECT_EQ(background.await(upgrade->candidate()), std::nullopt);
  background.await(upgrade->sighted(NetworkPath::localNetwork));
  EXPECT_EQ(background.await(upgrade->candidate()), NetworkPath::localNetwork);
  background.await(upgrade->lost(NetworkPath::localNetwork));
  EXPECT_EQ(background.await(upgrade->candidate()), std::nullopt);
  background.await(upgrade->lost(NetworkPath::direct));
  EXPECT_EQ(background.await(upgrade->current()), NetworkPath::direct);
  EXPECT_TRUE(askedSoFar().empty());
}

TEST_F(PathUpgradeTest, ARefusedRouteIsNotAskedForAgainUntilItReturns) {
  auto upgrade = make(milliseconds(10));
  background.await(upgrade->connected(NetworkPath::relay));
  background.await(upgrade->sighted(NetworkPath::direct));
  awaitAsked(1);
  answer(0, false);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!background.await(upgrade->refusedRoutes()).contains(NetworkPath::direct) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  // Once refused, a new sighting starts no hold.
  background.await(upgrade->sighted(NetworkPath::direct));
  EXPECT_EQ(background.await(upgrade->candidate()), std::nullopt);
  background.await(upgrade->lost(NetworkPath::direct));
  background.await(upgrade->sighted(NetworkPath::direct));
  EXPECT_EQ(background.await(upgrade->candidate()), NetworkPath::direct);
  awaitAsked(2);
  answer(1, false);
}

std::vector<std::chrono::nanoseconds> samples(std::initializer_list<int> values) {
  std::vector<std::chrono::nanoseconds> out;
  for (int value : values) out.push_back(milliseconds(value));
  return out;
}

TEST(FamilyComparisonTests, Cases) {
  using namespace FamilyComparison;
  struct Case {
    const char* name;
    std::vector<std::chrono::nanoseconds> ipv4, ipv6;
    Outcome expected;
  };
  const Case cases[] = {
      {"IPv6 clearly faster", samples({55, 58, 60, 60, 62, 65}), samples({38, 39, 40, 40, 41, 42}),
       OutcomeCase::faster{AddressFamily::ipv6}},
      {"gain below 10 ms", samples({27, 28, 29, 29, 30, 31}), samples({18, 19, 20, 20, 21, 22}), OutcomeCase::comparable{}},
      {"share below 25 %", samples({115, 118, 120, 120, 122, 125}), samples({95, 98, 100, 100, 102, 105}),
       OutcomeCase::comparable{}},
      {"spreads overlap", samples({20, 40, 60, 60, 62, 65}), samples({30, 35, 40, 40, 41, 70}), OutcomeCase::comparable{}},
      {"equal medians", samples({40, 40, 40, 40, 40, 40}), samples({40, 40, 40, 40, 40, 40}), OutcomeCase::comparable{}},
      {"five samples", samples({60, 60, 60, 60, 60}), samples({10, 10, 10, 10, 10, 10}), OutcomeCase::inconclusive{}},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(compare(FamilySamples{AddressFamily::ipv4, test.ipv4}, FamilySamples{AddressFamily::ipv6, test.ipv6}),
              test.expected)
        << test.name;
  }
  const auto six = samples({1, 2, 3, 4, 5, 6});
  EXPECT_EQ(percentile(six, 0.5), milliseconds(3));
  EXPECT_EQ(percentile(six, 0.75), milliseconds(5));
  EXPECT_EQ(percentile(six, 0.25), milliseconds(2));
}

}  // namespace
}  // namespace qv::transport
