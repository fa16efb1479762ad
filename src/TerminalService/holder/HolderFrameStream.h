// A channel's frames as an unbounded stream, read by a thread of its own that ends with the connection.
#pragma once

#include <memory>
#include <string>

#include "Concurrency/AsyncStream.h"
#include "TerminalService/detail/JoinedThread.h"
#include "TerminalService/holder/HolderChannel.h"

namespace qv::terminal {

// A channel's frames and the thread that reads them.
struct FrameReading {
  std::shared_ptr<concurrency::AsyncStream<HolderFrame>> frames;
  // Join it once `frames` has ended (its last step); left running, it is detached with the last copy.
  std::shared_ptr<detail::JoinedThread> thread;
};

// The stream finishes, without an error, at the channel's first error or end.
inline FrameReading readFrames(std::shared_ptr<HolderChannel> channel, std::string threadName) {
  auto [frames, continuation] = concurrency::AsyncStream<HolderFrame>::makeStream();
  auto producer = std::make_shared<concurrency::AsyncStream<HolderFrame>::Continuation>(std::move(continuation));
  auto thread = std::make_shared<detail::JoinedThread>();
  thread->start(readingLoop(
      std::move(channel), std::move(threadName), [producer](HolderFrame frame) { (void)producer->yield(std::move(frame)); },
      [producer] { producer->finish(); }));
  return FrameReading{std::make_shared<concurrency::AsyncStream<HolderFrame>>(std::move(frames)), std::move(thread)};
}

}  // namespace qv::terminal
