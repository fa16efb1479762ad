// The queue behind a channel's inbound frames: filled by its link, read by one reader at a time, each
// frame charged to the link's budget from its arrival until its reader drops the charge.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "Concurrency/Async.h"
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
  // The frames end once the reader has taken those already pushed; with `fail`, the failure comes once
  // after them.
  void finish();
  void fail(InboundFailure failure);

  // The next frame, or nothing at the end. A stop request on `token` while waiting ends the frames: the
  // waiting reader gets the end, frames pushed before it are still read.
  Async<FrameInbound::ChargedResult> next(concurrency::CancelToken token) override;

 private:
  using Taken = std::expected<std::optional<wire::Frame>, InboundFailure>;

  // Under mutex_: the next frame, the failure once, or the end once the frames have ended; nothing while
  // frames may still come.
  std::optional<Taken> takeLocked();
  void end(std::optional<InboundFailure> failure);
  Async<Taken> wait(concurrency::CancelToken token);

  std::mutex mutex_;
  std::deque<wire::Frame> pending_;
  std::optional<concurrency::Waiter<Taken>> reader_;
  bool ended_ = false;
  std::optional<InboundFailure> failure_;
  std::shared_ptr<InboundBudget> budget_;
  std::atomic<std::int64_t> unread_{0};
};

}  // namespace qv::transport
