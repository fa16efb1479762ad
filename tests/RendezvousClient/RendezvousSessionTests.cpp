// The session over an in-memory channel: transactions, answers of any operation, error frames, pings,
// deliveries, the greeting and its proof, time limits, frame limits and a stream cut at every byte.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <functional>
#include <mutex>

#include "FakeChannel.h"
#include "RendezvousClient/RendezvousSession.h"
#include "SecurityKit/DeviceKeyPair.h"
#include "domain/ProtocolLabels.h"
#include "support/Harness.h"

namespace qv::rendezvous {
namespace {

using namespace std::chrono_literals;
using concurrency::testing::drain;
using concurrency::testing::runToEnd;
using concurrency::testing::start;

using testing::answerTo;
using testing::FakeChannel;
using testing::helloAnswer;

class RendezvousSessionTest : public ::testing::Test {
 protected:
  std::shared_ptr<RendezvousSession> session(std::shared_ptr<security::DeviceIdentity> identity = nullptr,
                                             std::chrono::nanoseconds timeout = 8s) {
    auto made = RendezvousSession::make(context_.get_executor(), channel_, domain::DeviceID{"AB"},
                                        std::move(identity), timeout);
    made_.push_back(made);
    return made;
  }
  // A session whose reader waits on its channel lives until it is closed.
  void TearDown() override {
    for (const auto& made : made_) runToEnd(context_, made->close());
    drain(context_);
  }
  // Answers the hello with `payload` and nothing else.
  void answerHello(std::string payload) {
    channel_->answer = [payload](FakeChannel& channel, const SignalingFrame& frame) {
      if (frame.operation == SignalingOperation::hello)
        channel.deliver(answerTo(frame, SignalingOperation::helloResult, payload));
    };
  }

  // Greets with the challenge 01 02 03 and answers the proof with `operation` and `payload`.
  void answerChallenge(SignalingOperation operation, std::string payload) {
    channel_->answer = [operation, payload](FakeChannel& channel, const SignalingFrame& frame) {
      if (frame.operation == SignalingOperation::hello)
        channel.deliver(answerTo(frame, SignalingOperation::helloResult,
                                 helloAnswer(R"({"major":1,"minor":11})", R"(,"challenge":"AQID")")));
      else
        channel.deliver(answerTo(frame, operation, payload));
    };
  }

  asio::io_context context_;
  std::vector<std::shared_ptr<RendezvousSession>> made_;
  std::shared_ptr<FakeChannel> channel_ = std::make_shared<FakeChannel>();
};

template <class T>
bool failedWith(const RendezvousResult<T>& result, const RendezvousError& error) {
  return !result && result.error() == error;
}

TEST(RendezvousSessionTransactions, WrapToOneAndNeverZero) {
  EXPECT_EQ(RendezvousSession::followingTransaction(1), 2u);
  EXPECT_EQ(RendezvousSession::followingTransaction(4294967295u), 1u);
}

TEST_F(RendezvousSessionTest, AnswersOfAnyOperationAndErrorFrames) {
  auto node = session();
  answerHello(helloAnswer(R"({"major":1,"minor":99})"));
  ASSERT_TRUE(runToEnd(context_, node->hello()));
  channel_->answer = [](FakeChannel& channel, const SignalingFrame& frame) {
    switch (frame.transaction) {
      case 2:  // a pong that is no response still answers
        channel.deliver(SignalingFrame{1, SignalingOperation::pong, false, 2, qv::Bytes::fromText("{}")});
        break;
      case 3:
        channel.deliver(answerTo(frame, SignalingOperation::error, R"({"code":"busy","retryAfter":5})"));
        break;
      case 4:
        channel.deliver(answerTo(frame, SignalingOperation::error, "not json"));
        break;
      case 5:
        channel.deliver(answerTo(frame, SignalingOperation::signalResult, R"({"delivered":"yes"})"));
        break;
      case 6:
        channel.deliver(
            answerTo(frame, SignalingOperation::lookupResult, R"({"asleep":true,"present":true,"age":7,
                                 "candidates":[{"address":"192.0.2.1","kind":"local","port":1}]})"));
        break;
      case 7:
        channel.deliver(answerTo(frame, SignalingOperation::lookupResult, R"({"present":false})"));
        break;
      case 8:
        channel.deliver(answerTo(frame, SignalingOperation::registerResult, R"({"ttl":60000})"));
        break;
    }
  };
  EXPECT_TRUE(runToEnd(context_, node->ping()));
  EXPECT_TRUE(failedWith(runToEnd(context_, node->ping()), rendezvous_error::Server{{"busy", 5}}));
  EXPECT_TRUE(
      failedWith(runToEnd(context_, node->ping()), rendezvous_error::Server{{"unknown", std::nullopt}}));
  EXPECT_TRUE(failedWith(runToEnd(context_, node->signal(domain::DeviceID{"x"}, {})),
                         rendezvous_error::MalformedResponse{}));
  EXPECT_EQ(runToEnd(context_, node->lookup(domain::DeviceID{"x"})),
            (RendezvousResult<std::optional<RendezvousPresence>>(RendezvousPresence{{}, 7ms, true})));
  EXPECT_EQ(runToEnd(context_, node->lookup(domain::DeviceID{"x"})),
            (RendezvousResult<std::optional<RendezvousPresence>>(std::nullopt)));
  EXPECT_EQ(runToEnd(context_, node->registerPresence({}, 90'700ms, false)),
            (RendezvousResult<std::chrono::milliseconds>(60000ms)));
  const auto sent = channel_->sent();
  ASSERT_EQ(sent.size(), 8u);
  EXPECT_EQ(sent.back().payload.asText(), R"({"candidates":[],"ttl":90000})");
  EXPECT_TRUE(runToEnd(context_, node->isOpen()));
}

TEST_F(RendezvousSessionTest, AnErrorForEveryoneFailsAllWaitingRequests) {
  auto node = session();
  answerHello(helloAnswer(R"({"major":1,"minor":0})"));
  ASSERT_TRUE(runToEnd(context_, node->hello()));
  channel_->answer = nullptr;
  auto first = start(context_, node->ping());
  auto second = start(context_, node->reserveRelay());
  drain(context_);
  EXPECT_EQ(channel_->sent().size(), 3u);
  channel_->deliver(
      SignalingFrame{1, SignalingOperation::error, true, 0, qv::Bytes::fromText(R"({"code":"down"})")});
  while (!first->done() || !second->done()) context_.run_one();
  EXPECT_TRUE(failedWith(first->take(), rendezvous_error::Server{{"down", std::nullopt}}));
  EXPECT_TRUE(failedWith(second->take(), rendezvous_error::Server{{"down", std::nullopt}}));
  channel_->answer = [](FakeChannel& channel, const SignalingFrame& frame) {
    channel.deliver(answerTo(frame, SignalingOperation::pong, "{}"));
  };
  EXPECT_TRUE(runToEnd(context_, node->ping()));
}

TEST_F(RendezvousSessionTest, PingsAreAnsweredAndDeliveriesBecomeSignals) {
  auto node = session();
  answerHello(helloAnswer(R"({"major":1,"minor":11})"));
  ASSERT_TRUE(runToEnd(context_, node->hello()));
  channel_->deliver(SignalingFrame{1, SignalingOperation::ping, false, 7, qv::Bytes::fromText("{}")});
  channel_->deliver(
      SignalingFrame{1, SignalingOperation::deliver, false, 0, qv::Bytes::fromText(R"({"from":"x"})")});
  channel_->deliver(SignalingFrame{1, SignalingOperation::deliver, false, 0,
                                   qv::Bytes::fromText(R"({"body":"aGk=","from":" Phone\u00e9"})")});
  const auto signal = runToEnd(context_, node->signals().next());
  ASSERT_TRUE(signal);
  EXPECT_EQ(*signal, (IncomingSignal{domain::DeviceID{" Phone\xC3\xA9"}, qv::Bytes::fromText("hi")}));
  const auto sent = channel_->sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1], (SignalingFrame{1, SignalingOperation::pong, true, 7, qv::Bytes::fromText("{}")}));
  runToEnd(context_, node->close());
  runToEnd(context_, node->close());
  EXPECT_EQ(channel_->closes, 1);
  EXPECT_FALSE(runToEnd(context_, node->signals().next()));
  EXPECT_TRUE(failedWith(runToEnd(context_, node->ping()), rendezvous_error::Closed{}));
  EXPECT_EQ(channel_->sent().size(), 2u);
}

TEST_F(RendezvousSessionTest, GreetingVersionsAndProof) {
  {
    auto node = session();
    answerHello(helloAnswer(R"({"major":2,"minor":0})"));
    EXPECT_TRUE(failedWith(runToEnd(context_, node->hello()), rendezvous_error::IncompatibleVersion{{2, 0}}));
    EXPECT_FALSE(runToEnd(context_, node->isOpen()));
  }
  channel_ = std::make_shared<FakeChannel>();
  {
    // A challenge without an identity: no proof.
    auto node = session();
    answerHello(helloAnswer(R"({"major":1,"minor":11})", R"(,"challenge":"AQID","node":"1.2.0")"));
    const auto hello = runToEnd(context_, node->hello());
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->node, "1.2.0");
    EXPECT_EQ(channel_->sent().size(), 1u);
  }
  channel_ = std::make_shared<FakeChannel>();
  const auto pair = security::SoftwareKeyPair::generate();
  auto identity =
      std::make_shared<security::DeviceIdentity>(std::make_shared<security::InMemoryKeyStore>(pair));
  auto node = session(identity);
  answerChallenge(SignalingOperation::proveResult, "anything");
  ASSERT_TRUE(runToEnd(context_, node->hello()));
  const auto sent = channel_->sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].payload.asText(), R"({"device":"AB","version":{"major":1,"minor":11}})");
  EXPECT_EQ(sent[1].operation, SignalingOperation::prove);
  const auto prove = SignalingCoder().decode<ProveRequest>(sent[1].payload);
  ASSERT_TRUE(prove);
  EXPECT_EQ(prove->publicKey, pair->signingPublicKey());
  EXPECT_TRUE(security::SignatureVerifier::isValid(
      prove->signature.span(), ProveRequest::signingInput(qv::Bytes{1, 2, 3}, "AB").span(),
      pair->signingPublicKey().span()));
}

TEST_F(RendezvousSessionTest, AFailedProofClosesTheSession) {
  auto identity = std::make_shared<security::DeviceIdentity>(
      std::make_shared<security::InMemoryKeyStore>(security::SoftwareKeyPair::generate()));
  auto node = session(identity);
  answerChallenge(SignalingOperation::error, R"({"code":"badProof"})");
  EXPECT_TRUE(
      failedWith(runToEnd(context_, node->hello()), rendezvous_error::Server{{"badProof", std::nullopt}}));
  EXPECT_FALSE(runToEnd(context_, node->isOpen()));
}

TEST_F(RendezvousSessionTest, AFrameOverTheNodesLimitCloses) {
  // No request time-out could end the waiting request instead.
  auto node = session(nullptr, std::chrono::hours(1));
  answerHello(helloAnswer(R"({"major":1,"minor":11})", "", 100));
  ASSERT_TRUE(runToEnd(context_, node->hello()));
  auto waiting = start(context_, node->ping());
  channel_->answer = nullptr;
  drain(context_);
  // The node's maxFrame is 100: a header announcing 89 payload bytes is refused at once.
  channel_->deliver(SignalingFrame{1, SignalingOperation::deliver, false, 0,
                                   qv::Bytes(std::vector<std::uint8_t>(89, ' '))});
  for (int step = 0; step < 50 && !waiting->done(); ++step) context_.run_one_for(100ms);
  ASSERT_TRUE(waiting->done());
  EXPECT_TRUE(failedWith(waiting->take(), rendezvous_error::Closed{}));
  EXPECT_FALSE(runToEnd(context_, node->signals().next()));
}

TEST_F(RendezvousSessionTest, ARequestOutOfTimeClosesEverything) {
  auto node = session(nullptr, 50ms);
  answerHello(helloAnswer(R"({"major":1,"minor":11})"));
  ASSERT_TRUE(runToEnd(context_, node->hello()));
  channel_->answer = nullptr;
  auto first = start(context_, node->ping());
  auto second = start(context_, node->reserveRelay());
  while (!first->done() || !second->done()) context_.run_one();
  EXPECT_TRUE(failedWith(first->take(), rendezvous_error::Closed{}));
  EXPECT_TRUE(failedWith(second->take(), rendezvous_error::Closed{}));
  EXPECT_FALSE(runToEnd(context_, node->signals().next()));
}

TEST_F(RendezvousSessionTest, AStreamCutAtEveryByteGivesTheSameFrames) {
  auto node = session();
  answerHello(helloAnswer(R"({"major":1,"minor":11})"));
  ASSERT_TRUE(runToEnd(context_, node->hello()));
  channel_->answer = nullptr;
  qv::Bytes stream;
  for (const auto& frame : {SignalingFrame{1, SignalingOperation::deliver, false, 0,
                                           qv::Bytes::fromText(R"({"body":"","from":"a"})")},
                            SignalingFrame{1, SignalingOperation::ping, false, 9, qv::Bytes::fromText("{}")},
                            SignalingFrame{1, SignalingOperation::deliver, false, 0,
                                           qv::Bytes::fromText(R"({"body":"","from":"b"})")}}) {
    const auto bytes = frame.encoded();
    stream.data.insert(stream.data.end(), bytes.begin(), bytes.end());
  }
  for (const auto byte : stream.data) channel_->deliver(qv::Bytes{byte});
  const auto a = runToEnd(context_, node->signals().next());
  const auto b = runToEnd(context_, node->signals().next());
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->claimedSender.rawValue, "a");
  EXPECT_EQ(b->claimedSender.rawValue, "b");
  EXPECT_EQ(channel_->sent().back(),
            (SignalingFrame{1, SignalingOperation::pong, true, 9, qv::Bytes::fromText("{}")}));
}

}  // namespace
}  // namespace qv::rendezvous
