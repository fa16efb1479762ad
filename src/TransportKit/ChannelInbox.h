// The queue behind a channel's inbound frames: filled by its link, read by one reader at a time, each
// frame charged to the link's budget from its arrival until its reader drops the charge.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "Concurrency/AsyncStream.h"
#include "TransportKit/LinkVocabulary.h"

namespace qv::transport {

class ChannelInbox final : public FrameInbound::Source {
 public:
  // Without a budget the frames are not counted.
  explicit ChannelInbox(std::shared_ptr<InboundBudget> budget = nullptr);
  // Frames nobody read give their charge back with the queue.
  ~ChannelInbox() override;

  // False when the frames have ended and this one was dropped.
  bool push(wire::Frame frame);
  void finish();
  void fail(InboundFailure failure);

  Async<FrameInbound::ChargedResult> next(concurrency::CancelToken token) override;

 private:
  using Stream = concurrency::AsyncStream<wire::Frame, InboundFailure>;

  ChannelInbox(std::pair<Stream, Stream::Continuation> made, std::shared_ptr<InboundBudget> budget)
      : stream_(std::move(made.first)), continuation_(std::move(made.second)), budget_(std::move(budget)) {}

  Stream stream_;
  Stream::Continuation continuation_;
  std::shared_ptr<InboundBudget> budget_;
  std::atomic<std::int64_t> unread_{0};
};

}  // namespace qv::transport
