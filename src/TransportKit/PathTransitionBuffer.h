// Holds a link's outgoing frames while its path is interrupted, within a byte limit and a grace period.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "Concurrency/Actor.h"
#include "Concurrency/Badge.h"
#include "Concurrency/AsyncStream.h"
#include "Concurrency/TaskHandle.h"
#include "TransportKit/LinkVocabulary.h"

namespace qv::transport {

class PathTransitionBuffer final : public FrameWriting,
                                   public concurrency::Actor,
                                   public std::enable_shared_from_this<PathTransitionBuffer> {
 public:
  QV_NESTED_ENUM(State, open, buffering, lost)

  static constexpr std::int64_t linkByteLimit = 524288;
  static constexpr std::chrono::seconds linkGrace{5};

  // A byte limit of 0 or less is a programming error.
  static std::shared_ptr<PathTransitionBuffer> make(const concurrency::Executor& executor,
                                                    std::shared_ptr<FrameWriting> downstream, std::int64_t byteLimit,
                                                    std::chrono::nanoseconds grace);
  PathTransitionBuffer(concurrency::Badge<PathTransitionBuffer>, const concurrency::Executor& executor, std::shared_ptr<FrameWriting> downstream,
                       std::int64_t byteLimit, std::chrono::nanoseconds grace);

  Async<SendResult> write(wire::Frame frame, std::uint64_t channelID) override;
  Async<SendResult> write(std::vector<FrameWrite> writes) override;

  // A new stream that gets the current state at once and every change after it.
  Async<concurrency::AsyncStream<State>> states();
  Async<State> currentState();
  Async<std::int64_t> bufferedByteCount();

  // The path became unusable: frames are held from now on.
  Async<void> beginTransition();
  // The path is usable again: the held frames go downstream as one list.
  Async<void> endTransition();
  // Gives up an ongoing interruption at once.
  Async<void> expireTransition();

 private:
  static Async<concurrency::AsyncStream<State>> statesOf(std::shared_ptr<PathTransitionBuffer> self);
  Async<SendResult> hold(std::vector<FrameWrite> writes);
  void setState(State state);

  std::shared_ptr<FrameWriting> downstream_;
  const std::int64_t byteLimit_;
  const std::chrono::nanoseconds grace_;
  State state_ = State::open;
  std::vector<FrameWrite> buffered_;
  std::int64_t bufferedBytes_ = 0;
  std::optional<concurrency::TaskHandle> deadlineTask_;
  std::uint64_t nextObserver_ = 0;
  std::map<std::uint64_t, concurrency::AsyncStream<State>::Continuation> observers_;
};

}  // namespace qv::transport
