// A stream's frames on their way out of a session: taken from the service ahead of the channel, within
// the stream's window, handed on in batches, and always in the order the service gave them.
#include <gtest/gtest.h>

#include <asio/use_future.hpp>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <string>

#include "AgentCore/AgentCoreTesting.h"
#include "AgentCore/SessionLoop.h"
#include "Concurrency/Sleep.h"
#include "Concurrency/TaskHandle.h"
#include "TransportKit/ChannelInbox.h"
#include "support/QuicLoopback.h"

namespace qv::agent {
namespace {

using wire::Frame;
using wire::MessageKind;
using wire::MessageType;

// Item `index` of a stream: its number, then filler up to `size` bytes.
qv::Bytes itemPayload(int index, std::size_t size) {
  std::string text = std::to_string(index) + ";";
  // Filled in one go: filling byte by byte is slow enough under the thread sanitizer to matter.
  if (text.size() < size) text.resize(size, static_cast<char>('a' + index % 26));
  return qv::Bytes::fromText(text);
}

int itemNumber(const Frame& frame) {
  const auto text = frame.payload.asText();
  return std::stoi(std::string(text.substr(0, text.find(';'))));
}

// The services' side of the window: how many items each stream has given out so far.
struct Producers {
  std::mutex mutex;
  std::map<std::uint64_t, int> yielded;
  std::map<std::uint64_t, std::int64_t> yieldedBytes;
  // Requests the service answered.
  std::atomic<int> answered{0};
};

// The device's end: records what the session hands on, batch by batch, and can take its time over each
// batch like a peer that reads slowly. At every batch it notes how far the services ran ahead of it.
class SlowChannel final : public transport::Channel {
 public:
  SlowChannel(std::shared_ptr<Producers> producers, std::chrono::microseconds delay)
      : producers_(std::move(producers)), delay_(delay) {}

  transport::ChannelPurpose purpose() const override { return transport::ChannelPurpose::control; }
  transport::FrameInbound inbound() const override { return transport::FrameInbound(inbox); }
  concurrency::Async<transport::SendResult> send(Frame frame) override {
    std::vector<Frame> one;
    one.push_back(std::move(frame));
    auto results = co_await sendAll(std::move(one));
    co_return results.front();
  }
  concurrency::Async<std::vector<transport::SendResult>> sendAll(std::vector<Frame> frames) override {
    bool holds = false;
    {
      std::lock_guard lock(mutex_);
      holds = isHolding_ && (isHoldingAll_ || std::ranges::any_of(frames, [](const Frame& frame) {
                                return frame.header.kind == MessageKind::streamItem;
                              }));
      if (!holds) record(frames);
    }
    if (holds) {
      auto executor = co_await asio::this_coro::executor;
      auto park = [this, &frames](concurrency::Waiter<std::vector<transport::SendResult>> waiter) {
        std::lock_guard lock(mutex_);
        held_.push_back(Held{std::move(frames), std::move(waiter)});
      };
      auto results = co_await concurrency::suspend<std::vector<transport::SendResult>>(executor, std::move(park));
      co_return results;
    }
    if (delay_.count() > 0) co_await concurrency::sleepFor(delay_, {});
    co_return std::vector<transport::SendResult>(frames.size());
  }
  // From now on a batch that carries stream items waits here unrecorded, as frames do that a channel took
  // and has not yet handed to its link (still compressing them, say); other frames pass at once. With
  // `everything`, every batch waits, as with a device that stopped reading.
  void hold(bool everything = false) {
    std::lock_guard lock(mutex_);
    isHolding_ = true;
    isHoldingAll_ = everything;
  }
  std::size_t heldCount() const {
    std::lock_guard lock(mutex_);
    return held_.size();
  }
  // The held batches go on in order, and holding stops.
  void release() {
    std::vector<Held> held;
    {
      std::lock_guard lock(mutex_);
      isHolding_ = false;
      held.swap(held_);
      for (const auto& each : held) record(each.frames);
    }
    for (auto& each : held) each.waiter.resume(std::vector<transport::SendResult>(each.frames.size()));
  }
  // The held sends are dropped unanswered, as a link drops its waiting sends when it goes: the coroutines
  // waiting in them are destroyed.
  void drop() {
    std::vector<Held> held;
    {
      std::lock_guard lock(mutex_);
      isHolding_ = false;
      held.swap(held_);
    }
  }
  concurrency::Async<void> close() override { co_return; }

  std::vector<Frame> sentFor(std::uint64_t requestID) const {
    std::lock_guard lock(mutex_);
    std::vector<Frame> frames;
    for (const auto& frame : sent_)
      if (frame.header.requestID == requestID) frames.push_back(frame);
    return frames;
  }
  // The frames under `requestID` so far end with something other than an item: its end or an error.
  // Looked up in place: copying every frame sent at each poll would hold the channel up.
  bool hasFinished(std::uint64_t requestID) const {
    std::lock_guard lock(mutex_);
    const auto last = std::ranges::find_if(sent_.rbegin(), sent_.rend(), [requestID](const Frame& frame) {
      return frame.header.requestID == requestID;
    });
    return last != sent_.rend() && last->header.kind != MessageKind::streamItem;
  }
  std::int64_t aheadFrames() const {
    std::lock_guard lock(mutex_);
    return aheadFrames_;
  }
  std::int64_t aheadBytes() const {
    std::lock_guard lock(mutex_);
    return aheadBytes_;
  }
  std::size_t largestBatch() const {
    std::lock_guard lock(mutex_);
    return largestBatch_;
  }

  std::shared_ptr<transport::ChannelInbox> inbox = std::make_shared<transport::ChannelInbox>();

 private:
  struct Held {
    std::vector<Frame> frames;
    concurrency::Waiter<std::vector<transport::SendResult>> waiter;
  };

  // Under mutex_.
  void record(const std::vector<Frame>& frames) {
    std::lock_guard counts(producers_->mutex);
    for (auto& [id, yielded] : producers_->yielded) {
      aheadFrames_ = std::max<std::int64_t>(aheadFrames_, yielded - itemsOf_[id]);
      aheadBytes_ = std::max(aheadBytes_, producers_->yieldedBytes[id] - itemBytesOf_[id]);
    }
    largestBatch_ = std::max(largestBatch_, frames.size());
    for (const auto& frame : frames) {
      if (frame.header.kind == MessageKind::streamItem) {
        ++itemsOf_[frame.header.requestID];
        itemBytesOf_[frame.header.requestID] += static_cast<std::int64_t>(frame.payload.size());
      }
      sent_.push_back(frame);
    }
  }

  std::shared_ptr<Producers> producers_;
  const std::chrono::microseconds delay_;
  mutable std::mutex mutex_;
  std::vector<Frame> sent_;
  std::map<std::uint64_t, std::int64_t> itemsOf_;
  std::map<std::uint64_t, std::int64_t> itemBytesOf_;
  std::int64_t aheadFrames_ = 0;
  std::int64_t aheadBytes_ = 0;
  std::size_t largestBatch_ = 0;
  bool isHolding_ = false;
  bool isHoldingAll_ = false;
  std::vector<Held> held_;
};

struct BatchingFixture : ::testing::Test {
  qv::testing::BackgroundContext background;
  std::shared_ptr<Producers> producers = std::make_shared<Producers>();
  std::shared_ptr<ServiceRegistry> registry = std::make_shared<ServiceRegistry>(
      nullptr, nullptr, nullptr, [] { return SystemClock::shared().now(); },
      diagnostics::OperationSignposts::disabled());
  std::shared_ptr<testing::ScriptedService> control =
      std::make_shared<testing::ScriptedService>(wire::ServiceDomain::control);
  std::shared_ptr<SlowChannel> channel;
  std::shared_ptr<SessionLoop> loop;
  std::future<void> running;
  std::mutex tasksMutex;
  std::vector<concurrency::TaskHandle> tasks;

  void start(std::chrono::microseconds delay) {
    registry->registerService(control);
    channel = std::make_shared<SlowChannel>(producers, delay);
    auto greeting = SessionGreeting::make(background.executor());
    background.await(greeting->markGreeted());
    auto guard = std::make_shared<wire::IdempotencyGuard>(256, std::chrono::seconds(120),
                                                          [] { return SystemClock::shared().now(); });
    loop = SessionLoop::make(
        background.executor(), channel, registry,
        SessionContext::make(domain::DeviceID("phone"), domain::CapabilitySet::all, ConnectionID{}), guard,
        {}, nullptr, greeting);
    running = asio::co_spawn(background.context(), loop->run(), asio::use_future);
  }
  void TearDown() override {
    {
      std::lock_guard lock(tasksMutex);
      for (auto& task : tasks) task.cancel();
    }
    if (channel) channel->inbox->finish();
    if (running.valid()) running.wait_for(std::chrono::seconds(10));
  }

  // Streams of `count` items sized by `size`, each given out only once the session took the one before,
  // as the agent's services do. With `followUpsFail`, only the first request gets a stream; the later
  // ones fail, as follow-ups for a stream can.
  void serveStreams(int count, std::function<std::size_t(int)> size, bool followUpsFail = false) {
    control->answer = [this, count, size, followUpsFail](const ServiceRequest& request) -> ServiceOutcome {
      if (++producers->answered > 1 && followUpsFail) return ServiceOutcomeCase::failure{ServiceFailure::malformedMessage};
      auto [items, output] = ServiceItemStream::makeStream();
      const auto id = request.requestID;
      auto producing = [output, count, size, id,
                        producers = producers](concurrency::CancelToken token) -> concurrency::Async<void> {
        for (int index = 0; index < count && !token.stop_requested(); ++index) {
          auto payload = itemPayload(index, size(index));
          {
            std::lock_guard lock(producers->mutex);
            ++producers->yielded[id];
            producers->yieldedBytes[id] += static_cast<std::int64_t>(payload.size());
          }
          output.yield(ServiceStreamItem{std::move(payload), false, std::nullopt});
          co_await output.drained(token);
        }
        output.finish();
      };
      std::lock_guard lock(tasksMutex);
      tasks.push_back(concurrency::spawn(background.executor(), std::move(producing)));
      return ServiceOutcomeCase::stream{std::move(items)};
    };
  }
  void request(std::uint64_t id) {
    channel->inbox->push(Frame::make(MessageKind::request, wire::FrameFlags(), id,
                                     MessageType::subscribeAgentJournal, qv::Bytes::fromText("{}")));
  }
  // Waits (generously) until the stream under `id` sent its end or an error.
  std::vector<Frame> finished(std::uint64_t id) {
    for (int round = 0; round < 6000 && !channel->hasFinished(id); ++round)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return channel->sentFor(id);
  }
  // Waits (generously) until the frames sent under `id` are `done`, and gives them.
  std::vector<Frame> sentUntil(std::uint64_t id, const std::function<bool(const std::vector<Frame>&)>& done) {
    auto frames = channel->sentFor(id);
    for (int round = 0; round < 1000 && !done(frames); ++round) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      frames = channel->sentFor(id);
    }
    return frames;
  }
};

// How many items lead `frames`; each must be the next in the stream, from the first on.
std::size_t leadingItemsInOrder(const std::vector<Frame>& frames) {
  std::size_t index = 0;
  for (; index < frames.size() && frames[index].header.kind == MessageKind::streamItem; ++index) {
    EXPECT_EQ(itemNumber(frames[index]), static_cast<int>(index)) << "an item out of order or lost";
    if (itemNumber(frames[index]) != static_cast<int>(index)) break;
  }
  return index;
}

// Every item once, in order, then the stream's own end and nothing after it.
void expectWhole(const std::vector<Frame>& frames, int count) {
  ASSERT_EQ(frames.size(), static_cast<std::size_t>(count) + 1);
  for (int index = 0; index < count; ++index) {
    ASSERT_EQ(frames[index].header.kind, MessageKind::streamItem) << "at " << index;
    ASSERT_EQ(itemNumber(frames[index]), index) << "an item out of order or lost";
  }
  EXPECT_EQ(frames.back().header.kind, MessageKind::streamEnd);
  EXPECT_EQ(frames.back().header.messageType, MessageType::subscribeAgentJournal.rawValue);
}

struct BatchingCase {
  const char* name;
  int items;
  std::function<std::size_t(int)> size;
  std::chrono::microseconds delay;
  int streams;
};

TEST_F(BatchingFixture, StreamItemsLeaveWholeAndInOrderWithinTheStreamsWindow) {
  const std::vector<BatchingCase> cases{
      {"small items to a slow reader", 3000, [](int) { return std::size_t{40}; },
       std::chrono::microseconds(300), 1},
      {"64 KiB items to a slow reader", 120, [](int) { return std::size_t{65536}; },
       std::chrono::microseconds(2000), 1},
      {"mixed sizes as fast as the channel takes them", 2000,
       [](int index) { return static_cast<std::size_t>(index * 7919 % 70000 + 1); },
       std::chrono::microseconds(0), 1},
      {"three streams at once to a slow reader", 800,
       [](int index) { return static_cast<std::size_t>(index % 3 == 0 ? 20000 : 30); },
       std::chrono::microseconds(500), 3},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    TearDown();
    producers = std::make_shared<Producers>();
    registry = std::make_shared<ServiceRegistry>(
        nullptr, nullptr, nullptr, [] { return SystemClock::shared().now(); },
        diagnostics::OperationSignposts::disabled());
    control = std::make_shared<testing::ScriptedService>(wire::ServiceDomain::control);
    start(each.delay);
    serveStreams(each.items, each.size);
    for (int stream = 0; stream < each.streams; ++stream) request(100 + static_cast<std::uint64_t>(stream));
    for (int stream = 0; stream < each.streams; ++stream)
      expectWhole(finished(100 + static_cast<std::uint64_t>(stream)), each.items);
    // The services never ran further ahead of the channel than the window (and the one item given
    // out while the window was full).
    EXPECT_LE(channel->aheadFrames(), SessionLoop::streamFramesInFlight + 1);
    std::int64_t largest = 0;
    for (int index = 0; index < each.items; ++index)
      largest = std::max<std::int64_t>(largest, static_cast<std::int64_t>(each.size(index)));
    EXPECT_LE(channel->aheadBytes(), SessionLoop::streamBytesInFlight + 2 * (largest + 8));
    // A stream no longer counts once its task saw its last frame leave, just after the channel took it.
    for (int round = 0; round < 1000 && background.await(loop->activeStreamCount()) > 0; ++round)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(background.await(loop->activeStreamCount()), 0);
  }
}

TEST_F(BatchingFixture, ACancelledStreamStopsAtAnItemAndEndsAfterTheCancelsEnd) {
  start(std::chrono::microseconds(1000));
  serveStreams(100000, [](int) { return std::size_t{100}; });
  request(7);
  for (int round = 0; round < 1000 && channel->sentFor(7).size() < 200; ++round)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  channel->inbox->push(Frame::make(MessageKind::cancel, wire::FrameFlags(), 7, MessageType{0}, qv::Bytes()));
  auto frames = finished(7);
  for (int round = 0; round < 1000 && frames.back().header.messageType == 0; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    frames = channel->sentFor(7);
  }
  // Items from the first on without a gap, then the cancel's end and the stream's own; nothing after.
  std::size_t index = 0;
  for (; index < frames.size() && frames[index].header.kind == MessageKind::streamItem; ++index)
    ASSERT_EQ(itemNumber(frames[index]), static_cast<int>(index));
  ASSERT_GE(index, 200u);
  ASSERT_EQ(frames.size(), index + 2);
  EXPECT_EQ(frames[index].header.kind, MessageKind::streamEnd);
  EXPECT_EQ(frames[index].header.messageType, 0);
  EXPECT_EQ(frames[index + 1].header.kind, MessageKind::streamEnd);
  EXPECT_EQ(frames[index + 1].header.messageType, MessageType::subscribeAgentJournal.rawValue);
  EXPECT_LT(index, 100000u);
}

// Items that queue while the channel is busy with a batch leave together in the next one, half the
// stream's window at a time.
TEST_F(BatchingFixture, ItemsThatQueueBehindABatchLeaveTogether) {
  start(std::chrono::microseconds(0));
  serveStreams(1000, [](int) { return std::size_t{40}; });
  channel->hold();
  request(7);
  auto yielded = [this] {
    std::lock_guard lock(producers->mutex);
    return producers->yielded[7];
  };
  // The stream's task fills its window behind the held batch and waits; the service has given out one
  // item more. (The window counts the batch from the moment it is taken, before it reaches the channel.)
  for (int round = 0; round < 1000 && (yielded() <= SessionLoop::streamFramesInFlight || channel->heldCount() == 0);
       ++round)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(yielded(), SessionLoop::streamFramesInFlight + 1);
  ASSERT_EQ(channel->heldCount(), 1u);
  channel->release();
  expectWhole(finished(7), 1000);
  EXPECT_EQ(channel->largestBatch(), static_cast<std::size_t>(SessionLoop::streamFramesInFlight / 2));
}

// Items the sender had taken when the cancel came leave before the cancel's end, and nothing of the
// stream follows the two ends.
TEST_F(BatchingFixture, ItemsOnTheirWayWhenACancelComesLeaveBeforeItsEnd) {
  start(std::chrono::microseconds(0));
  serveStreams(100000, [](int) { return std::size_t{100}; });
  request(7);
  for (int round = 0; round < 1000 && channel->sentFor(7).size() < 100; ++round)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  channel->hold();
  for (int round = 0; round < 1000 && channel->heldCount() == 0; ++round)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(channel->heldCount(), 1u);
  channel->inbox->push(Frame::make(MessageKind::cancel, wire::FrameFlags(), 7, MessageType{0}, qv::Bytes()));
  for (int round = 0; round < 1000 && background.await(loop->activeStreamCount()) > 0; ++round)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(background.await(loop->activeStreamCount()), 0);
  channel->release();
  const auto frames = sentUntil(7, [](const std::vector<Frame>& sent) {
    return !sent.empty() && sent.back().header.messageType != 0 && sent.back().header.kind != MessageKind::streamItem;
  });
  const auto index = leadingItemsInOrder(frames);
  ASSERT_EQ(frames.size(), index + 2) << "items after the cancel's end";
  EXPECT_EQ(frames[index].header.kind, MessageKind::streamEnd);
  EXPECT_EQ(frames[index].header.messageType, 0);
  EXPECT_EQ(frames[index + 1].header.kind, MessageKind::streamEnd);
  EXPECT_EQ(frames[index + 1].header.messageType, MessageType::subscribeAgentJournal.rawValue);
}

// A sender whose send the channel drops is lost with its coroutine: its stream ends on the agent's side
// instead of waiting for it forever, other streams are served, and at its end the session is let go.
TEST_F(BatchingFixture, StreamsWhoseSenderIsLostEndAndLeaveTheSessionFree) {
  start(std::chrono::microseconds(0));
  serveStreams(1000, [](int) { return std::size_t{40}; });
  channel->hold();
  request(7);
  for (int round = 0; round < 1000 && channel->heldCount() == 0; ++round)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(channel->heldCount(), 1u);
  channel->drop();
  for (int round = 0; round < 3000 && background.await(loop->activeStreamCount()) > 0; ++round)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(background.await(loop->activeStreamCount()), 0) << "the stream still waits for its lost sender";
  request(8);
  expectWhole(finished(8), 1000);

  std::weak_ptr<SessionLoop> weak = loop;
  channel->inbox->finish();
  ASSERT_EQ(running.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  loop.reset();
  for (int round = 0; round < 1000 && !weak.expired(); ++round)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(weak.expired()) << "a stream task still holds the session loop";
}

// An answer under the id of a running stream (here the refusal of a second stream under it) leaves
// behind the frames the stream had queued: beside them it would reach the device first and end the
// stream there before them.
TEST_F(BatchingFixture, AnAnswerUnderARunningStreamsIdLeavesBehindItsFrames) {
  start(std::chrono::microseconds(0));
  // Fewer items than the window holds: the stream queues them all and its end behind the held batch.
  constexpr int count = SessionLoop::streamFramesInFlight / 2;
  serveStreams(count, [](int) { return std::size_t{100}; });
  channel->hold();
  request(7);
  for (int round = 0; round < 1000 && channel->heldCount() == 0; ++round)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(channel->heldCount(), 1u);
  // The answer goes behind what the stream had handed on when it came, not behind items still to come:
  // it comes once every item and the end are in.
  for (int round = 0; round < 1000 && background.await(loop->heldStreamFrames(7)) < count + 1; ++round)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(background.await(loop->heldStreamFrames(7)), count + 1);
  request(7);
  for (int round = 0; round < 1000 && (producers->answered.load() < 2 || background.await(loop->queued()) > 0);
       ++round)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(background.await(loop->queued()), 0);
  channel->release();
  auto frames = channel->sentFor(7);
  for (int round = 0; round < 1000 && frames.size() < count + 2; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    frames = channel->sentFor(7);
  }
  ASSERT_EQ(frames.size(), static_cast<std::size_t>(count) + 2);
  for (int index = 0; index < count; ++index) ASSERT_EQ(itemNumber(frames[index]), index);
  EXPECT_EQ(frames[count].header.kind, MessageKind::streamEnd);
  EXPECT_EQ(frames[count + 1].header.kind, MessageKind::error) << "the refusal overtook the stream's frames";
  EXPECT_NE(frames[count + 1].payload.asText().find("RATE_LIMITED"), std::string::npos);
}

// A cancelled stream no longer counts, but its last frames may still be on their way: an answer under
// its id (a follow-up its service refuses) still leaves behind them.
TEST_F(BatchingFixture, AnAnswerUnderACancelledStreamsIdLeavesBehindItsLastFrames) {
  start(std::chrono::microseconds(0));
  // Fewer items than the window holds, so the answer finds room behind them.
  constexpr int count = SessionLoop::streamFramesInFlight / 2;
  serveStreams(count, [](int) { return std::size_t{100}; }, true);
  channel->hold();
  request(7);
  for (int round = 0; round < 1000 && channel->heldCount() == 0; ++round)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(channel->heldCount(), 1u);
  channel->inbox->push(Frame::make(MessageKind::cancel, wire::FrameFlags(), 7, MessageType{0}, qv::Bytes()));
  request(7);
  for (int round = 0; round < 1000 && (producers->answered.load() < 2 || background.await(loop->queued()) > 0);
       ++round)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(background.await(loop->queued()), 0);
  ASSERT_EQ(background.await(loop->activeStreamCount()), 0);
  channel->release();
  const auto frames = sentUntil(7, [](const std::vector<Frame>& sent) {
    return std::ranges::count_if(sent, [](const Frame& frame) { return frame.header.kind != MessageKind::streamItem; }) >= 3;
  });
  // Items from the first on (those the sender had taken), then the cancel's end, the stream's own end
  // (queued before or after the cancel) and the refusal, and nothing after them.
  const auto index = leadingItemsInOrder(frames);
  ASSERT_GE(index, 1u) << "the refusal overtook the stream's frames";
  ASSERT_EQ(frames.size(), index + 3);
  std::vector<std::pair<MessageKind, std::uint16_t>> rest;
  for (std::size_t each = index; each < frames.size(); ++each)
    rest.emplace_back(frames[each].header.kind, frames[each].header.messageType);
  std::ranges::sort(rest);
  EXPECT_EQ(rest, (std::vector<std::pair<MessageKind, std::uint16_t>>{
                      {MessageKind::streamEnd, 0},
                      {MessageKind::streamEnd, MessageType::subscribeAgentJournal.rawValue},
                      {MessageKind::error, 0}}));
}

// Answers under the id of a stream whose frames cannot leave wait for room in its window, as a send
// waits for the channel: a device that keeps asking and never reads holds the session back, not the
// agent's memory. Once it reads, every answer arrives.
TEST_F(BatchingFixture, AnswersBehindAStreamThatCannotLeaveHoldTheSessionBack) {
  start(std::chrono::microseconds(0));
  serveStreams(100000, [](int) { return std::size_t{40}; }, true);
  channel->hold(true);
  request(7);
  auto yielded = [this] {
    std::lock_guard lock(producers->mutex);
    return producers->yielded[7];
  };
  for (int round = 0; round < 1000 && yielded() <= SessionLoop::streamFramesInFlight; ++round)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  constexpr int followUps = 1000;
  for (int index = 0; index < followUps; ++index) request(7);
  for (int round = 0; round < 1000 && background.await(loop->queued()) < SessionLoop::queueLimit; ++round)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(background.await(loop->queued()), SessionLoop::queueLimit);
  EXPECT_LE(producers->answered.load(), 2) << "answers piled up behind a stream that cannot leave";

  channel->release();
  auto failures = [this] {
    return std::ranges::count_if(channel->sentFor(7), [](const Frame& frame) {
      return frame.header.kind == MessageKind::error;
    });
  };
  for (int round = 0; round < 3000 && failures() < followUps; ++round)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(failures(), followUps);
}

}  // namespace
}  // namespace qv::agent
