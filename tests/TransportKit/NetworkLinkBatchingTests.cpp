// Frames handed to two links over real loopback QUIC in groups, on several channels of every purpose at
// once, some compressed: each channel's frames arrive whole, once each and in the order they were sent.
#include <gtest/gtest.h>

#include <asio/use_future.hpp>

#include <functional>
#include <future>
#include <string>

#include "TransportKit/CompressingChannel.h"
#include "TransportKit/QuicLinkPair.h"
#include "support/QuicLoopback.h"

namespace qv::transport {
namespace {

using domain::NetworkPath;

// Frame `sequence` of a channel: its number in the request id, and a payload only that frame has.
wire::Frame numbered(std::uint64_t sequence, std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t index = 0; index < size; ++index)
    bytes[index] = static_cast<std::uint8_t>((index / 64 + sequence * 31) & 0xff);
  return wire::Frame::make(wire::MessageKind::streamItem, wire::FrameFlags(), sequence, std::uint16_t{0x0300},
                           qv::Bytes(std::move(bytes)));
}

struct ChannelCase {
  const char* name;
  ChannelPurpose purpose;
  int frames;
  std::function<std::size_t(int)> group;  // how many frames go in the group that starts at this one
  std::function<std::size_t(int)> size;
  bool compressed;
};

// Sends the channel's frames in groups; each group's outcomes must all be successes.
concurrency::Async<bool> sendInGroups(std::shared_ptr<Channel> channel, ChannelCase each) {
  int next = 0;
  while (next < each.frames) {
    const int count = static_cast<int>(std::min<std::size_t>(std::max<std::size_t>(each.group(next), 1),
                                                             static_cast<std::size_t>(each.frames - next)));
    std::vector<wire::Frame> group;
    for (int index = next; index < next + count; ++index)
      group.push_back(numbered(static_cast<std::uint64_t>(index), each.size(index)));
    auto results = co_await channel->sendAll(std::move(group));
    if (results.size() != static_cast<std::size_t>(count)) co_return false;
    for (const auto& result : results)
      if (!result) co_return false;
    next += count;
  }
  co_return true;
}

// How many frames arrived in order and whole before the first that did not (all of them when none).
concurrency::Async<int> readInOrder(std::shared_ptr<Channel> channel, ChannelCase each) {
  auto inbound = channel->inbound();
  for (int index = 0; index < each.frames; ++index) {
    auto frame = co_await inbound.next();
    if (!frame || !*frame) co_return index;
    if (**frame != numbered(static_cast<std::uint64_t>(index), each.size(index))) co_return index;
  }
  co_return each.frames;
}

TEST(NetworkLinkBatchingTests, GroupsOfFramesOnEveryPurposeArriveWholeAndInOrder) {
  const std::vector<ChannelCase> cases{
      {"control frames one at a time", ChannelPurpose::control, 400, [](int) { return std::size_t{1}; },
       [](int index) { return static_cast<std::size_t>(index % 50); }, false},
      {"interactive groups of 40 small frames", ChannelPurpose::interactive, 4000,
       [](int) { return std::size_t{40}; },
       [](int index) { return static_cast<std::size_t>(20 + index % 300); }, false},
      {"streaming groups of 16 compressed 64 KiB frames", ChannelPurpose::streaming, 320,
       [](int) { return std::size_t{16}; }, [](int) { return std::size_t{65536}; }, true},
      {"bulk groups of changing size and mixed frames", ChannelPurpose::bulk, 600,
       [](int index) { return static_cast<std::size_t>(index % 23 + 1); },
       [](int index) { return static_cast<std::size_t>(index * 7919 % 90000); }, true},
  };

  qv::testing::BackgroundContext background;
  auto [listener, deviceLink, agentLink] = testing::connectLinks(background, "127.0.0.1");
  ASSERT_FALSE(::testing::Test::HasFailure());

  // The device opens one channel of each case (its stream opens the connection's) and announces it with
  // its first group; the agent's side meets them as they come.
  auto incoming = background.await(agentLink->incomingChannels());
  std::vector<std::shared_ptr<Channel>> senders;
  for (const auto& each : cases) {
    auto opened = *background.await(deviceLink->openChannel(each.purpose));
    if (each.compressed) {
      auto compressing = std::make_shared<CompressingChannel>(opened);
      compressing->compressOutgoing();
      opened = compressing;
    }
    senders.push_back(opened);
  }
  std::vector<std::future<bool>> sending;
  for (std::size_t index = 0; index < cases.size(); ++index)
    sending.push_back(
        asio::co_spawn(background.context(), sendInGroups(senders[index], cases[index]), asio::use_future));
  // Channels show up in the order their first frames went out, which the rotation decides.
  std::vector<std::future<int>> reading(cases.size());
  for (std::size_t count = 0; count < cases.size(); ++count) {
    auto channel = background.await(incoming.next(), std::chrono::seconds(30));
    ASSERT_TRUE(channel && *channel);
    std::size_t found = cases.size();
    for (std::size_t candidate = 0; candidate < cases.size(); ++candidate)
      if (cases[candidate].purpose == (*channel)->purpose()) found = candidate;
    ASSERT_LT(found, cases.size());
    std::shared_ptr<Channel> reader = *channel;
    if (cases[found].compressed) reader = std::make_shared<CompressingChannel>(reader);
    reading[found] =
        asio::co_spawn(background.context(), readInOrder(reader, cases[found]), asio::use_future);
  }
  for (std::size_t index = 0; index < cases.size(); ++index) {
    SCOPED_TRACE(cases[index].name);
    ASSERT_EQ(sending[index].wait_for(std::chrono::seconds(120)), std::future_status::ready);
    EXPECT_TRUE(sending[index].get());
    ASSERT_EQ(reading[index].wait_for(std::chrono::seconds(120)), std::future_status::ready);
    EXPECT_EQ(reading[index].get(), cases[index].frames)
        << "a frame arrived out of order, changed or not at all";
  }

  background.await(deviceLink->close());
  background.await(agentLink->close());
  listener->stop();
}

}  // namespace
}  // namespace qv::transport
