// The compressing channel over a channel that hands its sent frames straight back.
#include <gtest/gtest.h>

#include <random>

#include "support/QuicLoopback.h"
#include "TransportKit/ChannelInbox.h"
#include "TransportKit/CompressingChannel.h"

namespace qv::transport {
namespace {

using wire::Frame;
using wire::FrameFlags;

class EchoChannel final : public Channel {
 public:
  ChannelPurpose purpose() const override { return ChannelPurpose::streaming; }
  FrameInbound inbound() const override { return FrameInbound(inbox); }
  Async<SendResult> send(Frame frame) override {
    inbox->push(std::move(frame));
    co_return SendResult();
  }
  Async<void> close() override {
    inbox->finish();
    co_return;
  }
  std::shared_ptr<ChannelInbox> inbox = std::make_shared<ChannelInbox>();
};

Frame frameOf(qv::Bytes payload, FrameFlags flags = FrameFlags()) {
  return Frame::make(wire::MessageKind::streamItem, flags, 7, std::uint16_t{0x0301}, std::move(payload));
}

class CompressingChannelTest : public ::testing::Test {
 protected:
  Frame roundTrip(Frame frame, FrameInbound& seenRaw) {
    background.await(channel->send(std::move(frame)));
    return **background.await(seenRaw.next());
  }
  qv::testing::BackgroundContext background;
  std::shared_ptr<EchoChannel> base = std::make_shared<EchoChannel>();
  std::shared_ptr<CompressingChannel> channel = std::make_shared<CompressingChannel>(base);
};

TEST_F(CompressingChannelTest, CompressesOnlyWhenOnAndWorthIt) {
  FrameInbound raw = base->inbound();
  const qv::Bytes repetitive(std::vector<std::uint8_t>(4096, 'a'));
  EXPECT_EQ(roundTrip(frameOf(repetitive), raw).payload, repetitive);

  channel->compressOutgoing();
  EXPECT_EQ(roundTrip(frameOf(qv::Bytes(std::vector<std::uint8_t>(511, 'a'))), raw).payload.size(), 511u);
  Frame compressed = roundTrip(frameOf(repetitive, FrameFlags::binary), raw);
  EXPECT_TRUE(compressed.header.isCompressed());
  EXPECT_TRUE(compressed.header.isBinary());
  EXPECT_EQ(qv::getBigEndian<std::uint32_t>(compressed.payload, 0), 4096u);
  EXPECT_EQ(compressed.header.payloadLength, compressed.payload.size());

  std::mt19937 random(12345);
  std::vector<std::uint8_t> noise(4096);
  for (auto& byte : noise) byte = static_cast<std::uint8_t>(random());
  EXPECT_FALSE(roundTrip(frameOf(qv::Bytes(noise)), raw).header.isCompressed());

  Frame already = frameOf(qv::Bytes(std::vector<std::uint8_t>(600, 'b')), FrameFlags::compressed);
  EXPECT_EQ(roundTrip(already, raw).payload.size(), 600u);
}

// A large payload is judged by a sample from its middle: noise there sends the whole chunk as it is,
// even where its ends would shrink; text there gets the whole chunk compressed.
TEST_F(CompressingChannelTest, LargePayloadsAreJudgedByASampleFromTheirMiddle) {
  FrameInbound raw = base->inbound();
  channel->compressOutgoing();
  std::mt19937 random(777);
  const std::size_t size = 256 * 1024;
  std::vector<std::uint8_t> noisyMiddle(size, 'a');
  for (std::size_t index = size / 2 - 8192; index < size / 2 + 8192; ++index) noisyMiddle[index] = static_cast<std::uint8_t>(random());
  Frame sent = roundTrip(frameOf(qv::Bytes(noisyMiddle), FrameFlags::binary), raw);
  EXPECT_FALSE(sent.header.isCompressed());
  EXPECT_EQ(sent.payload.size(), size);

  std::vector<std::uint8_t> noisyEnds(size, 'a');
  for (std::size_t index = 0; index < 8192; ++index) {
    noisyEnds[index] = static_cast<std::uint8_t>(random());
    noisyEnds[size - 1 - index] = static_cast<std::uint8_t>(random());
  }
  sent = roundTrip(frameOf(qv::Bytes(noisyEnds), FrameFlags::binary), raw);
  EXPECT_TRUE(sent.header.isCompressed());
  EXPECT_LT(sent.payload.size(), size / 4);
  EXPECT_TRUE(CompressingChannel::mayShrink(std::span<const std::uint8_t>(noisyMiddle).first(CompressingChannel::sampledFrom - 1)));
}

TEST_F(CompressingChannelTest, InflatesCompressedFramesWhateverTheSwitch) {
  const qv::Bytes repetitive(std::vector<std::uint8_t>(4096, 'z'));
  auto compressed = wire::PayloadCompression::compress(repetitive.span());
  ASSERT_TRUE(compressed);
  background.await(base->send(frameOf(*compressed, FrameFlags::compressed | FrameFlags::reply)));
  FrameInbound inbound = channel->inbound();
  Frame inflated = **background.await(inbound.next());
  EXPECT_EQ(inflated.payload, repetitive);
  EXPECT_FALSE(inflated.header.isCompressed());
  EXPECT_TRUE(inflated.header.flags.contains(FrameFlags::reply));
  EXPECT_EQ(inflated.header.requestID, 7u);
}

TEST_F(CompressingChannelTest, AFrameThatDoesNotInflateEndsTheFrames) {
  background.await(base->send(frameOf(qv::Bytes{1, 2, 3}, FrameFlags::compressed)));
  background.await(base->send(frameOf(qv::Bytes{4})));
  FrameInbound inbound = channel->inbound();
  auto failed = background.await(inbound.next());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), InboundFailure(wire::PayloadCompressionFailure(wire::PayloadCompressionFailureCase::truncated{})));
  auto after = background.await(inbound.next());
  ASSERT_TRUE(after.has_value());
  EXPECT_FALSE(after->has_value());
}

}  // namespace
}  // namespace qv::transport
