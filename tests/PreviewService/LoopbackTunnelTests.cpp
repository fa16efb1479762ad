// The loopback tunnel: flow control both ways, half-closes in either order, overruns, resets, a consumer
// that does not take, and real bytes through a real connection.
#include "PreviewService/LoopbackTunnel.h"

#include <gtest/gtest.h>

#include <deque>

#include "../support/Harness.h"
#include "LoopbackServer.h"

namespace qv::preview {
namespace {

using namespace std::chrono_literals;
namespace Event = LoopbackTunnelEventCase;

// A connection whose server side the test plays: what it says is queued, what it is sent is kept, and
// sends may be held back.
class ScriptedStream final : public LoopbackStream {
 public:
  std::deque<std::expected<std::optional<qv::Bytes>, LoopbackStreamFailure>> replies;
  std::vector<std::int64_t> asked;
  std::vector<qv::Bytes> sent;
  bool holdsSends = false;
  bool finished = false;
  bool closed = false;

  Result<std::optional<qv::Bytes>> receive(std::int64_t maximum) override {
    asked.push_back(maximum);
    while (replies.empty() && !closed) co_await park(receiver_);
    if (closed) co_return std::unexpected(LoopbackStreamFailure::cancelled);
    auto reply = std::move(replies.front());
    replies.pop_front();
    if (reply && *reply && static_cast<std::int64_t>((*reply)->size()) > maximum) {
      // The rest stays for the next read.
      std::vector<std::uint8_t> head((*reply)->begin(), (*reply)->begin() + maximum);
      std::vector<std::uint8_t> rest((*reply)->begin() + maximum, (*reply)->end());
      replies.push_front(std::optional(qv::Bytes(std::move(rest))));
      co_return std::optional(qv::Bytes(std::move(head)));
    }
    co_return reply;
  }
  Result<void> send(qv::Bytes bytes) override {
    while (holdsSends && releases_ == 0 && !closed) co_await park(sender_);
    if (holdsSends && releases_ > 0) --releases_;
    if (closed) co_return std::unexpected(LoopbackStreamFailure::cancelled);
    sent.push_back(std::move(bytes));
    co_return std::expected<void, LoopbackStreamFailure>{};
  }
  concurrency::Async<void> finishWriting() override {
    finished = true;
    co_return;
  }
  void close() override {
    closed = true;
    wakeAll();
  }
  void say(std::expected<std::optional<qv::Bytes>, LoopbackStreamFailure> reply) {
    replies.push_back(std::move(reply));
    wakeAll();
  }
  void releaseOneSend() {
    ++releases_;
    wakeAll();
  }

 private:
  static concurrency::Async<void> park(std::optional<concurrency::Waiter<void>>& slot) {
    auto executor = co_await asio::this_coro::executor;
    auto store = [&slot](concurrency::Waiter<void> waiter) { slot = std::move(waiter); };
    co_await concurrency::suspend<void>(executor, std::move(store));
  }
  void wakeAll() {
    for (auto* slot : {&receiver_, &sender_})
      if (*slot) {
        auto waiter = std::move(**slot);
        slot->reset();
        waiter.resume();
      }
  }
  std::optional<concurrency::Waiter<void>> receiver_;
  std::optional<concurrency::Waiter<void>> sender_;
  int releases_ = 0;
};

qv::Bytes filled(std::size_t count, std::uint8_t value = 'x') {
  return qv::Bytes(std::vector<std::uint8_t>(count, value));
}

class LoopbackTunnelTest : public ::testing::Test {
 protected:
  std::shared_ptr<LoopbackTunnel> tunnel(std::int64_t budget,
                                         std::int64_t window = LoopbackTunnel::standardWindow,
                                         std::int64_t chunk = LoopbackTunnel::standardChunk) {
    auto made = LoopbackTunnel::make(context_.get_executor(), stream_, budget, window, chunk);
    run(made->start());
    settle();
    return made;
  }
  template <class T>
  T run(concurrency::Async<T> operation) {
    return concurrency::testing::runToEnd(context_, std::move(operation));
  }
  void settle() { concurrency::testing::drain(context_); }
  // The events that are there now, then how the tunnel ended if it has. A wait left open takes the next
  // event when it comes, for the next call to see.
  std::vector<LoopbackTunnelEvent> taken(LoopbackTunnel& from,
                                         std::optional<LoopbackTunnel::Next>* end = nullptr) {
    std::vector<LoopbackTunnelEvent> events;
    while (true) {
      settle();
      if (!waiting_) waiting_ = concurrency::testing::start(context_, from.next());
      settle();
      if (!waiting_->done()) return events;
      auto value = std::exchange(waiting_, nullptr)->take();
      if (!value || !*value) {
        if (end) *end = value;
        return events;
      }
      events.push_back(**value);
    }
  }
  // A new tunnel over a new scripted connection.
  void renew() {
    settle();
    waiting_.reset();
    stream_ = std::make_shared<ScriptedStream>();
  }

  asio::io_context context_;
  std::shared_ptr<ScriptedStream> stream_ = std::make_shared<ScriptedStream>();
  std::shared_ptr<concurrency::testing::Started<LoopbackTunnel::Next>> waiting_;
};

TEST(LoopbackTunnelValues, CreditThreshold) {
  EXPECT_EQ(LoopbackTunnel::creditThreshold(262144, 65536), 65536);
  EXPECT_EQ(LoopbackTunnel::creditThreshold(100, 64), 25);
  EXPECT_EQ(LoopbackTunnel::creditThreshold(4, 64), 1);
}

TEST_F(LoopbackTunnelTest, DeviceBytesAreCreditedBackInPortionsAndAnOverrunEndsTheTunnel) {
  auto flowing = tunnel(0);
  stream_->holdsSends = true;
  EXPECT_TRUE(run(flowing->deliver(qv::Bytes{})));
  for (int index = 0; index < 3; ++index) EXPECT_TRUE(run(flowing->deliver(filled(40000))));
  settle();
  EXPECT_EQ(run(flowing->pendingBytes()), 80000) << "one write under way";
  std::vector<LoopbackTunnelEvent> credits;
  for (int write = 0; write < 3; ++write) {
    stream_->releaseOneSend();
    settle();
    auto events = taken(*flowing);
    credits.insert(credits.end(), events.begin(), events.end());
  }
  EXPECT_EQ(credits, (std::vector<LoopbackTunnelEvent>{Event::credit{80000}, Event::credit{40000}}));
  EXPECT_EQ(stream_->sent.size(), 3u);
  run(flowing->close());

  renew();
  stream_->holdsSends = true;
  auto full = tunnel(0);
  EXPECT_TRUE(run(full->deliver(filled(LoopbackTunnel::standardWindow - 1))));
  EXPECT_TRUE(run(full->deliver(filled(1)))) << "filling the window exactly is allowed";
  EXPECT_EQ(run(full->deliver(filled(1))), std::unexpected(LoopbackTunnelFault::windowExceeded));
  EXPECT_TRUE(stream_->closed);
  std::optional<LoopbackTunnel::Next> end;
  EXPECT_TRUE(taken(*full, &end).empty());
  EXPECT_EQ(end, LoopbackTunnel::Next(std::unexpected(LoopbackTunnelFault::windowExceeded)));
  EXPECT_TRUE(run(full->deliver(filled(1)))) << "ignored after the end";
  run(full->close());
  EXPECT_EQ(run(full->next()), LoopbackTunnel::Next(std::unexpected(LoopbackTunnelFault::windowExceeded)));
}

TEST_F(LoopbackTunnelTest, ServerBytesAreBoundedByTheDevicesCreditAndTheConsumersPace) {
  stream_->say(std::optional(filled(100)));
  auto reading = tunnel(10);
  EXPECT_EQ(taken(*reading), (std::vector<LoopbackTunnelEvent>{Event::data{filled(10)}}));
  run(reading->credit(0));
  run(reading->credit(-5));
  EXPECT_TRUE(taken(*reading).empty());
  run(reading->credit(50));
  EXPECT_EQ(taken(*reading), (std::vector<LoopbackTunnelEvent>{Event::data{filled(50)}}));
  EXPECT_EQ(stream_->asked, (std::vector<std::int64_t>{10, 50}));
  run(reading->close());

  // A consumer that takes nothing while the device credits everything: reading stops after a few chunks.
  renew();
  for (int index = 0; index < 64; ++index) stream_->say(std::optional(filled(LoopbackTunnel::standardChunk)));
  auto unread = tunnel(-5);
  EXPECT_TRUE(stream_->asked.empty()) << "no budget, no reading";
  for (int index = 0; index < 64; ++index) run(unread->credit(LoopbackTunnel::standardChunk));
  settle();
  EXPECT_EQ(static_cast<std::int64_t>(stream_->asked.size()), LoopbackTunnel::unreadChunks);
  run(unread->close());
}

TEST_F(LoopbackTunnelTest, HalfClosesInEitherOrderEndTheTunnelNormally) {
  // The server ends first; the device still sends, then finishes.
  stream_->say(std::optional(qv::Bytes::fromText("page")));
  stream_->say(std::optional<qv::Bytes>{});
  auto serverFirst = tunnel(100);
  EXPECT_EQ(taken(*serverFirst),
            (std::vector<LoopbackTunnelEvent>{Event::data{qv::Bytes::fromText("page")}, Event::halfClose{}}));
  EXPECT_FALSE(run(serverFirst->isClosed()));
  EXPECT_TRUE(run(serverFirst->deliver(qv::Bytes::fromText("more"))));
  run(serverFirst->finishClient());
  std::optional<LoopbackTunnel::Next> end;
  EXPECT_EQ(taken(*serverFirst, &end), (std::vector<LoopbackTunnelEvent>{Event::credit{4}}));
  EXPECT_EQ(end, LoopbackTunnel::Next(std::nullopt));
  EXPECT_TRUE(stream_->finished);

  // The device ends first: its bytes are written, then the server is told, then the server's end ends it.
  renew();
  auto deviceFirst = tunnel(100);
  EXPECT_TRUE(run(deviceFirst->deliver(qv::Bytes::fromText("request"))));
  run(deviceFirst->finishClient());
  EXPECT_TRUE(run(deviceFirst->deliver(qv::Bytes::fromText("dropped"))));
  settle();
  EXPECT_TRUE(stream_->finished);
  EXPECT_EQ(stream_->sent, (std::vector<qv::Bytes>{qv::Bytes::fromText("request")}));
  EXPECT_FALSE(run(deviceFirst->isClosed()));
  stream_->say(std::optional<qv::Bytes>{});
  end.reset();
  EXPECT_EQ(taken(*deviceFirst, &end),
            (std::vector<LoopbackTunnelEvent>{Event::credit{7}, Event::halfClose{}}));
  EXPECT_EQ(end, LoopbackTunnel::Next(std::nullopt));

  // A reset during a read.
  renew();
  auto reset = tunnel(100);
  stream_->say(std::unexpected(LoopbackStreamFailure::reset));
  end.reset();
  EXPECT_TRUE(taken(*reset, &end).empty());
  EXPECT_EQ(end, LoopbackTunnel::Next(std::unexpected(LoopbackTunnelFault::reset)));
  run(reset->close());
  EXPECT_TRUE(run(reset->deliver(qv::Bytes::fromText("late"))));
}

TEST_F(LoopbackTunnelTest, RealBytesGoBothWaysThroughALoopbackConnection) {
  // Echoes everything until the tunnel half-closes, then ends its own side.
  testing::LoopbackServer echo("127.0.0.1", [](int connection) {
    auto heard = testing::LoopbackServer::readToEnd(connection);
    testing::LoopbackServer::write(connection, heard);
  });
  auto connector = makeLoopbackConnector(context_.get_executor());
  auto stream = run(connector->connect(echo.port()));
  ASSERT_TRUE(stream);
  auto real = LoopbackTunnel::make(context_.get_executor(), *stream, 1 << 20);
  run(real->start());
  std::vector<std::uint8_t> payload(700000);
  for (std::size_t index = 0; index < payload.size(); ++index)
    payload[index] = static_cast<std::uint8_t>(index * 7);
  std::size_t offset = 0;
  std::int64_t window = LoopbackTunnel::standardWindow;
  std::vector<std::uint8_t> echoed;
  bool ended = false;
  while (!ended) {
    // Sends what the window allows, then takes one event.
    while (offset < payload.size() && window > 0) {
      auto length = std::min<std::size_t>({payload.size() - offset, static_cast<std::size_t>(window), 50000});
      ASSERT_TRUE(run(real->deliver(qv::Bytes(std::span(payload.data() + offset, length)))));
      offset += length;
      window -= static_cast<std::int64_t>(length);
      if (offset == payload.size()) run(real->finishClient());
    }
    auto next = run(real->next());
    ASSERT_TRUE(next);
    if (!*next) break;
    std::visit(
        [&](const auto& event) {
          using T = std::decay_t<decltype(event)>;
          if constexpr (std::is_same_v<T, Event::data>) {
            echoed.insert(echoed.end(), event.bytes.begin(), event.bytes.end());
            run(real->credit(static_cast<std::int64_t>(event.bytes.size())));
          } else if constexpr (std::is_same_v<T, Event::credit>) {
            window += event.bytes;
          }
        },
        **next);
  }
  EXPECT_EQ(echoed, payload);
}

}  // namespace
}  // namespace qv::preview
