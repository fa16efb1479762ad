// The network change watch on a hand-fed source and a hand-run clock: what settles into one report, what
// does not, and how fingerprints are reduced.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <memory>

#include "AgentCore/reachability/NetworkChangeWatch.h"
#include "support/Harness.h"

namespace qv::agent {
namespace {

using concurrency::Async;
using concurrency::AsyncStream;
using concurrency::testing::drain;
using concurrency::testing::runToEnd;

class FakeSource final : public NetworkFingerprintSource {
 public:
  AsyncStream<NetworkFingerprint> fingerprints() override {
    auto [stream, continuation] = AsyncStream<NetworkFingerprint>::makeStream();
    continuations.push_back(continuation);
    return std::move(stream);
  }
  void send(NetworkFingerprint fingerprint) { continuations.back().yield(std::move(fingerprint)); }
  std::vector<AsyncStream<NetworkFingerprint>::Continuation> continuations;
};

// Each settle wait parks until the test lets the clock run out; a cancelled wait ends at once.
struct ManualClock {
  std::vector<AsyncStream<bool>::Continuation> waits;
  NetworkChangeWatch::Sleep sleep() {
    return [this](std::chrono::steady_clock::duration, concurrency::CancelToken token) -> Async<bool> {
      auto [stream, continuation] = AsyncStream<bool>::makeStream();
      waits.push_back(continuation);
      auto passed = co_await stream.next(token);
      co_return passed.value_or(false);
    };
  }
  void elapse() {
    for (auto& each : waits) each.yield(true);
    waits.clear();
  }
};

NetworkFingerprint network(std::vector<std::string> interfaces, std::vector<std::string> gateways) {
  return NetworkFingerprint::of(true, std::move(interfaces), std::move(gateways));
}

class NetworkChangeWatchTest : public ::testing::Test {
 protected:
  NetworkChangeWatchTest() {
    watch = NetworkChangeWatch::make(context.get_executor(),
                                     {source, NetworkChangeWatch::defaultSettle,
                                      [this]() -> Async<void> {
                                        ++changes;
                                        co_return;
                                      },
                                      [this](std::string line) { lines.push_back(std::move(line)); }, clock.sleep()});
    runToEnd(context, watch->start());
    drain(context);
  }
  void send(NetworkFingerprint fingerprint) {
    source->send(std::move(fingerprint));
    drain(context);
  }
  void elapse() {
    clock.elapse();
    drain(context);
  }

  asio::io_context context;
  std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>();
  ManualClock clock;
  std::shared_ptr<NetworkChangeWatch> watch;
  int changes = 0;
  std::vector<std::string> lines;
};

TEST(NetworkFingerprintTest, SortsAndLeavesOutPeerToPeerInterfacesAndKeepsGatewaysOfAnUnusablePath) {
  EXPECT_EQ(network({"wlan0", "awdl0", "eth0", "llw0"}, {"fe80::1", "10.0.0.1"}),
            network({"eth0", "wlan0"}, {"10.0.0.1", "fe80::1"}));
  const auto down = NetworkFingerprint::of(false, {"eth0"}, {"10.0.0.1"});
  EXPECT_TRUE(down.interfaces.empty());
  EXPECT_EQ(down.gateways, std::vector<std::string>{"10.0.0.1"});
}

TEST_F(NetworkChangeWatchTest, TheFirstFingerprintIsTheBaselineAndAChangeThatHoldsIsReportedOnce) {
  send(network({"eth0"}, {"10.0.0.1"}));
  elapse();
  EXPECT_EQ(changes, 0);
  send(network({"eth0"}, {"10.0.0.1"}));  // the same network in another order of listing is no change
  send(network({"eth0", "awdl0"}, {"10.0.0.1"}));
  EXPECT_TRUE(clock.waits.empty());

  send(network({"eth0", "wlan0"}, {"10.0.0.1"}));
  EXPECT_EQ(changes, 0);
  elapse();
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(lines, std::vector<std::string>{"network changed: eth0,wlan0 via 10.0.0.1, measuring the external "
                                            "address again"});
  elapse();
  EXPECT_EQ(changes, 1);
}

TEST_F(NetworkChangeWatchTest, AFlapBackIsNothingAndTwoChangesCountOnceWithTheSecond) {
  send(network({"eth0"}, {"10.0.0.1"}));
  send(network({"eth0"}, {}));
  send(network({"eth0"}, {"10.0.0.1"}));
  elapse();
  EXPECT_EQ(changes, 0);

  send(network({"eth0"}, {"10.0.0.254"}));
  send(network({"wlan0"}, {"192.168.1.1"}));
  elapse();
  EXPECT_EQ(changes, 1);
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0], "network changed: wlan0 via 192.168.1.1, measuring the external address again");
}

TEST_F(NetworkChangeWatchTest, RebaselineDropsAChangeInProgress) {
  send(network({"eth0"}, {"10.0.0.1"}));
  send(network({"wlan0"}, {"10.0.0.1"}));
  runToEnd(context, watch->rebaseline());
  elapse();
  EXPECT_EQ(changes, 0);
  send(network({"wlan0"}, {"10.0.0.1"}));
  EXPECT_TRUE(clock.waits.empty());
}

TEST_F(NetworkChangeWatchTest, StartingTwiceKeepsOneStreamAndStartingAfterAStopAsksForANewOne) {
  runToEnd(context, watch->start());
  EXPECT_EQ(source->continuations.size(), 1U);
  send(network({"eth0"}, {"10.0.0.1"}));
  send(network({"wlan0"}, {"10.0.0.1"}));
  runToEnd(context, watch->stop());
  elapse();
  EXPECT_EQ(changes, 0);
  runToEnd(context, watch->start());
  drain(context);
  EXPECT_EQ(source->continuations.size(), 2U);
  send(network({"eth1"}, {"10.0.0.1"}));  // the baseline outlives the stop
  elapse();
  EXPECT_EQ(changes, 1);
}

// The first fingerprint is the network as it is now; the source's end ends its streams' threads, so
// a stream still followed then ends instead of waiting on a thread nobody owns.
TEST(SystemNetworkFingerprintsTest, TheFirstFingerprintIsTheNetworkAsItIsNowAndTheSourcesEndEndsItsStreams) {
  asio::io_context context;
  auto source = std::make_unique<SystemNetworkFingerprints>();
  auto stream = source->fingerprints();
  auto first = runToEnd(context, stream.next());
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, SystemNetworkFingerprints::current());
  source.reset();
  for (int fingerprints = 0; fingerprints < 100; ++fingerprints) {
    auto next = runToEnd(context, stream.next());
    if (!next.has_value()) break;
  }
  EXPECT_FALSE(runToEnd(context, stream.next()).has_value());
}

}  // namespace
}  // namespace qv::agent
