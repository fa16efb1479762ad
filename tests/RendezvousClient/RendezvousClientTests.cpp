// The client's connections over fake channels: entry points in order with learned ones, hello time-outs
// and failures, one attempt for concurrent callers, reconnects, list updates and the lasting signal stream.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "FakeChannel.h"
#include "RendezvousClient/RendezvousClient.h"
#include "Concurrency/Sleep.h"
#include "support/Harness.h"

namespace qv::rendezvous {
namespace {

using namespace std::chrono_literals;
using concurrency::testing::runToEnd;
using concurrency::testing::start;
using testing::FakeTransport;
using testing::currentVersion;
using testing::helloAnswer;
using Entry = domain::RendezvousEntryPoint;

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
                                  RendezvousClient::Timing{15s, 100ms, 8s, {}, {}});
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
      currentVersion,
      R"(,"entryPoints":[{"address":"c","port":3,"transport":"tcp"},{"address":"a","port":1,"transport":"tcp"},)"
      R"({"address":"d","port":4,"transport":"udp"}],"node":"1.1.0","reflect":[{"address":"192.0.2.1","port":3478}])");
  auto rendezvous = client({node});
  ASSERT_TRUE(runToEnd(context_, rendezvous->connectedSession()));
  EXPECT_EQ(runToEnd(context_, rendezvous->reportedBuild(node)), NodeBuild{"1.1.0"});
  EXPECT_EQ(runToEnd(context_, rendezvous->reflectionEndpoints()),
            (std::vector<SignalingReflectEndpoint>{{"192.0.2.1", 3478}}));
  dialled();
  transport_->refused = {"own", "a", "b"};
  transport_->hellos["c"] = helloAnswer(currentVersion);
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
  transport_->hellos["ok"] = helloAnswer(currentVersion);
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
  transport_->hellos["node"] = helloAnswer(currentVersion);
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

  transport_->hellos["node"] = helloAnswer(currentVersion);
  auto rendezvous = client({endpoint("node")});
  const auto first = runToEnd(context_, rendezvous->connectedSession());
  ASSERT_TRUE(first);
  runToEnd(context_, rendezvous->update(domain::RendezvousEndpoints{{endpoint("node")}}));
  EXPECT_EQ(transport_->channels.back()->closes, 0);
  const SignalingFrame delivery{1, SignalingOperation::deliver, false, 0,
                                qv::Bytes::fromText(R"({"body":"","from":"one"})")};
  transport_->channels.back()->deliver(delivery);
  EXPECT_EQ(runToEnd(context_, rendezvous->incomingSignals().next())->claimedSender.rawValue, "one");

  transport_->hellos["other"] = helloAnswer(currentVersion);
  runToEnd(context_, rendezvous->update(domain::RendezvousEndpoints{{endpoint("other")}}));
  EXPECT_EQ(transport_->channels.back()->closes, 1);
  EXPECT_FALSE(runToEnd(context_, rendezvous->current()));
  ASSERT_TRUE(runToEnd(context_, rendezvous->connectedSession()));
  const SignalingFrame later{1, SignalingOperation::deliver, false, 0,
                             qv::Bytes::fromText(R"({"body":"","from":"two"})")};
  transport_->channels.back()->deliver(later);
  EXPECT_EQ(runToEnd(context_, rendezvous->incomingSignals().next())->claimedSender.rawValue, "two");
}

// The presence loop's waits over a few cycles: half the granted lifetime in whole seconds, at least 1 s;
// 5 s after a failed registration, which also drops the session; 60 s without a node.
TEST_F(RendezvousClientTest, PresenceWaitsFollowTheGrantedLifetime) {
  struct Case {
    std::string registerAnswer;  // empty: no endpoint configured
    std::chrono::nanoseconds wait;
    std::size_t dials;  // over three cycles
  };
  const std::string failure = "error";
  const Case cases[] = {
      {R"({"ttl":120000})", 60s, 1},
      {R"({"ttl":1500})", 1s, 1},
      {R"({"ttl":999})", 1s, 1},
      {failure, 5s, 3},
      {"", 60s, 0},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.registerAnswer);
    transport_ = std::make_shared<FakeTransport>();
    transport_->hellos["node"] = helloAnswer(currentVersion);
    transport_->answers[SignalingOperation::registration] =
        each.registerAnswer == failure
            ? std::pair{SignalingOperation::error, std::string(R"({"code":"busy"})")}
            : std::pair{SignalingOperation::registerResult, each.registerAnswer};
    std::vector<std::chrono::nanoseconds> waits;
    auto timing = RendezvousClient::Timing{15s, 100ms, 8s, {}, {}};
    timing.pause = [&waits](std::chrono::nanoseconds wait, concurrency::CancelToken) -> concurrency::Async<bool> {
      waits.push_back(wait);
      co_return waits.size() < 3;
    };
    int asked = 0;
    RendezvousClient::CandidateProvider provider = [&asked]() -> concurrency::Async<std::vector<SignalingCandidate>> {
      ++asked;
      co_return std::vector<SignalingCandidate>{{"192.0.2.7", 52000, SignalingCandidate::Kind::local}};
    };
    std::vector<domain::RendezvousEndpoint> endpoints;
    if (!each.registerAnswer.empty()) endpoints.push_back(endpoint("node"));
    auto rendezvous = RendezvousClient::make(context_.get_executor(), domain::DeviceID{"agent"}, nullptr,
                                             domain::RendezvousEndpoints{endpoints}, transport_, timing);
    runToEnd(context_, rendezvous->startPresence(provider));
    context_.restart();
    while (waits.size() < 3 && context_.run_one() > 0) {
    }
    EXPECT_EQ(waits, std::vector<std::chrono::nanoseconds>(3, each.wait));
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(dialled().size(), each.dials);
    for (std::size_t index = 0; index + 1 < transport_->channels.size(); ++index)
      EXPECT_EQ(transport_->channels[index]->closes, 1);
    concurrency::testing::drain(context_);
  }
}

TEST_F(RendezvousClientTest, StoppingOrLettingGoEndsTheLoop) {
  transport_->hellos["node"] = helloAnswer(currentVersion);
  transport_->answers[SignalingOperation::registration] = {SignalingOperation::registerResult,
                                                           R"({"ttl":120000})"};
  for (const bool stop : {true, false}) {
    SCOPED_TRACE(stop);
    auto pauses = std::make_shared<std::vector<bool>>();
    auto pausing = std::make_shared<bool>(false);
    auto timing = RendezvousClient::Timing{15s, 100ms, 8s, {}, {}};
    // A stopped loop is woken from its pause; one whose client is gone ends when the pause is over.
    timing.pause = [pauses, pausing, stop](std::chrono::nanoseconds,
                                           concurrency::CancelToken token) -> concurrency::Async<bool> {
      *pausing = true;
      const bool slept = co_await concurrency::sleepFor(stop ? 1h : 10ms, token);
      pauses->push_back(slept);
      co_return slept;
    };
    auto asked = std::make_shared<int>(0);
    RendezvousClient::CandidateProvider provider = [asked]() -> concurrency::Async<std::vector<SignalingCandidate>> {
      ++*asked;
      co_return std::vector<SignalingCandidate>{};
    };
    auto rendezvous = RendezvousClient::make(context_.get_executor(), domain::DeviceID{"agent"}, nullptr,
                                             domain::RendezvousEndpoints{{endpoint("node")}}, transport_, timing);
    runToEnd(context_, rendezvous->startPresence(provider));
    context_.restart();
    while (!*pausing) context_.run_one();
    const std::weak_ptr<RendezvousClient> watched = rendezvous;
    if (stop)
      runToEnd(context_, rendezvous->stopPresence());
    else
      rendezvous.reset();
    context_.restart();
    while (pauses->empty() && context_.run_one() > 0) {
    }
    concurrency::testing::drain(context_);
    EXPECT_EQ(*pauses, std::vector<bool>{!stop});
    EXPECT_EQ(*asked, 1);
    EXPECT_EQ(watched.expired(), !stop);
    transport_->channels.clear();
  }
}

}  // namespace
}  // namespace qv::rendezvous
