// The client's connections over fake channels: entry points in order with learned ones, hello time-outs
// and failures, one attempt for concurrent callers, reconnects, list updates and the lasting signal stream.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "FakeChannel.h"
#include "RendezvousClient/RendezvousClient.h"
#include "support/Harness.h"

namespace qv::rendezvous {
namespace {

using namespace std::chrono_literals;
using concurrency::testing::runToEnd;
using concurrency::testing::start;
using testing::FakeTransport;
using testing::helloAnswer;
using Entry = domain::RendezvousEntryPoint;

const std::string current = R"({"major":1,"minor":11})";

domain::RendezvousEndpoint endpoint(std::string host, std::vector<Entry> alternates = {},
                                    std::vector<domain::RendezvousRole> roles = {
                                        domain::RendezvousRole::signaling}) {
  domain::RendezvousEndpoint made;
  made.host = std::move(host);
  made.port = 7443;
  for (const auto role : roles) made.roles.insert(role);
  made.alternates = std::move(alternates);
  return made;
}

class RendezvousClientTest : public ::testing::Test {
 protected:
  std::shared_ptr<RendezvousClient> client(std::vector<domain::RendezvousEndpoint> endpoints) {
    return RendezvousClient::make(context_.get_executor(), domain::DeviceID{"agent"}, nullptr,
                                  domain::RendezvousEndpoints{std::move(endpoints)}, transport_,
                                  RendezvousClient::Timing{15s, 100ms, 8s});
  }
  // A destroyed client closes its session on the context.
  void TearDown() override { concurrency::testing::drain(context_); }
  std::vector<Entry> dialled() {
    std::lock_guard lock(transport_->mutex);
    return std::exchange(transport_->dialled, {});
  }

  asio::io_context context_;
  std::shared_ptr<FakeTransport> transport_ = std::make_shared<FakeTransport>();
};

TEST_F(RendezvousClientTest, EntryPointsOwnThenAlternatesThenLearned) {
  const Entry a{"a", 1}, b{"b", 2}, c{"c", 3};
  auto node = endpoint("own", {a, b});
  transport_->hellos["own"] = helloAnswer(
      current,
      R"(,"entryPoints":[{"address":"c","port":3,"transport":"tcp"},{"address":"a","port":1,"transport":"tcp"},)"
      R"({"address":"d","port":4,"transport":"udp"}],"node":"1.1.0","reflect":[{"address":"192.0.2.1","port":3478}])");
  auto rendezvous = client({node});
  ASSERT_TRUE(runToEnd(context_, rendezvous->connectedSession()));
  EXPECT_EQ(runToEnd(context_, rendezvous->reportedBuild(node)), NodeBuild{"1.1.0"});
  EXPECT_EQ(runToEnd(context_, rendezvous->reflectionEndpoints()),
            (std::vector<SignalingReflectEndpoint>{{"192.0.2.1", 3478}}));
  dialled();
  transport_->refused = {"own", "a", "b"};
  transport_->hellos["c"] = helloAnswer(current);
  runToEnd(context_, rendezvous->disconnect());
  ASSERT_TRUE(runToEnd(context_, rendezvous->connectedSession()));
  EXPECT_EQ(dialled(), (std::vector<Entry>{{"own", 7443}, a, b, c}));
  EXPECT_EQ(runToEnd(context_, rendezvous->currentEntryPoint()), c);
  // Node c advertised nothing more for this endpoint: what was learned is forgotten.
  transport_->refused = {"own", "a", "b", "c"};
  runToEnd(context_, rendezvous->disconnect());
  const auto failed = runToEnd(context_, rendezvous->connectedSession());
  ASSERT_FALSE(failed);
  EXPECT_EQ(dialled(), (std::vector<Entry>{{"own", 7443}, a, b}));
  const auto& failures = std::get<rendezvous_error::Unreachable>(failed.error()).failures;
  ASSERT_EQ(failures.size(), 3u);
  EXPECT_EQ(failures[1].entryPoint, a);
  EXPECT_TRUE(std::holds_alternative<rendezvous_error::Network>(failures[1].reason));
}

TEST_F(RendezvousClientTest, FailedHellosAreRecordedAndTheirSessionsClosed) {
  // A hello answer that does not decode leaves its session open unless the client closes it.
  transport_->hellos["garbled"] = "{}";
  transport_->hellos["ok"] = helloAnswer(current);
  // "silent" answers nothing: its hello ends at the 100 ms time-out.
  auto rendezvous = client({endpoint("garbled"), endpoint("silent"), endpoint("ok")});
  const auto session = runToEnd(context_, rendezvous->connectedSession());
  ASSERT_TRUE(session);
  EXPECT_EQ(runToEnd(context_, rendezvous->current())->host, "ok");
  ASSERT_EQ(transport_->channels.size(), 3u);
  EXPECT_EQ(transport_->channels[0]->closes, 1);
  EXPECT_EQ(transport_->channels[1]->closes, 1);
  EXPECT_EQ(transport_->channels[2]->closes, 0);

  transport_->hellos.erase("ok");
  transport_->refused = {"ok"};
  runToEnd(context_, rendezvous->disconnect());
  transport_->channels.clear();
  for (int attempt = 0; attempt < 20; ++attempt) {
    const auto failed = runToEnd(context_, rendezvous->connectedSession());
    ASSERT_FALSE(failed);
    const auto& failures = std::get<rendezvous_error::Unreachable>(failed.error()).failures;
    ASSERT_EQ(failures.size(), 3u);
    EXPECT_EQ(failures[0].reason, RendezvousError(rendezvous_error::MalformedResponse{}));
    EXPECT_EQ(failures[1].reason, RendezvousError(rendezvous_error::Closed{}));
  }
  for (const auto& channel : transport_->channels) EXPECT_EQ(channel->closes, 1);
  EXPECT_TRUE(runToEnd(context_, rendezvous->reflectionEndpoints()).empty());
}

TEST_F(RendezvousClientTest, ConcurrentCallersShareOneAttempt) {
  transport_->hellos["node"] = helloAnswer(current);
  auto rendezvous = client({endpoint("node")});
  auto first = start(context_, rendezvous->connectedSession());
  auto second = start(context_, rendezvous->connectedSession());
  while (!first->done() || !second->done()) context_.run_one();
  const auto one = first->take(), two = second->take();
  ASSERT_TRUE(one && two);
  EXPECT_EQ(*one, *two);
  EXPECT_EQ(dialled().size(), 1u);
  // A closed session is replaced, but the reflection list answers without connecting.
  runToEnd(context_, (*one)->close());
  EXPECT_TRUE(runToEnd(context_, rendezvous->reflectionEndpoints()).empty());
  EXPECT_TRUE(dialled().empty());
  const auto again = runToEnd(context_, rendezvous->connectedSession());
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *one);
  EXPECT_EQ(dialled().size(), 1u);
}

TEST_F(RendezvousClientTest, ListsAndSignalsAcrossSessions) {
  EXPECT_EQ(runToEnd(context_, client({})->connectedSession()).error(),
            RendezvousError(rendezvous_error::NotConfigured{}));
  const auto relayOnly =
      runToEnd(context_, client({endpoint("r", {}, {domain::RendezvousRole::relay})})->connectedSession());
  EXPECT_EQ(relayOnly.error(), RendezvousError(rendezvous_error::Unreachable{}));

  transport_->hellos["node"] = helloAnswer(current);
  auto rendezvous = client({endpoint("node")});
  const auto first = runToEnd(context_, rendezvous->connectedSession());
  ASSERT_TRUE(first);
  runToEnd(context_, rendezvous->update(domain::RendezvousEndpoints{{endpoint("node")}}));
  EXPECT_EQ(transport_->channels.back()->closes, 0);
  const SignalingFrame delivery{1, SignalingOperation::deliver, false, 0,
                                qv::Bytes::fromText(R"({"body":"","from":"one"})")};
  transport_->channels.back()->deliver(delivery);
  EXPECT_EQ(runToEnd(context_, rendezvous->incomingSignals().next())->claimedSender.rawValue, "one");

  transport_->hellos["other"] = helloAnswer(current);
  runToEnd(context_, rendezvous->update(domain::RendezvousEndpoints{{endpoint("other")}}));
  EXPECT_EQ(transport_->channels.back()->closes, 1);
  EXPECT_FALSE(runToEnd(context_, rendezvous->current()));
  ASSERT_TRUE(runToEnd(context_, rendezvous->connectedSession()));
  const SignalingFrame later{1, SignalingOperation::deliver, false, 0,
                             qv::Bytes::fromText(R"({"body":"","from":"two"})")};
  transport_->channels.back()->deliver(later);
  EXPECT_EQ(runToEnd(context_, rendezvous->incomingSignals().next())->claimedSender.rawValue, "two");
}

}  // namespace
}  // namespace qv::rendezvous
