// The queue behind a channel's inbound frames: filled by its link, read by one reader at a time, and
// counting the bytes it holds so the link can stop reading while readers fall behind.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "Concurrency/AsyncStream.h"
#include "TransportKit/LinkVocabulary.h"

namespace qv::transport {

class ChannelInbox final : public FrameInbound::Source {
 public:
  // `onTaken` hears how many payload bytes each frame taken by the reader held.
  explicit ChannelInbox(std::function<void(std::int64_t)> onTaken = {});

  // False when the frames have ended and this one was dropped.
  bool push(wire::Frame frame);
  void finish();
  void fail(InboundFailure failure);

  Async<FrameInbound::Result> next(concurrency::CancelToken token) override;

 private:
  using Stream = concurrency::AsyncStream<wire::Frame, InboundFailure>;

  ChannelInbox(std::pair<Stream, Stream::Continuation> made, std::function<void(std::int64_t)> onTaken)
      : stream_(std::move(made.first)), continuation_(std::move(made.second)), onTaken_(std::move(onTaken)) {}

  Stream stream_;
  Stream::Continuation continuation_;
  std::function<void(std::int64_t)> onTaken_;
};

}  // namespace qv::transport
