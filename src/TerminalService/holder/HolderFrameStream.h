// A channel's frames as an unbounded stream, read by a thread of its own that ends with the connection.
#pragma once

#include <memory>
#include <string>

#include "Concurrency/AsyncStream.h"
#include "TerminalService/holder/HolderChannel.h"

namespace qv::terminal {

// The stream finishes, without an error, at the channel's first error or end.
inline std::shared_ptr<concurrency::AsyncStream<HolderFrame>> readFrames(std::shared_ptr<HolderChannel> channel,
                                                                        std::string threadName) {
  auto [frames, continuation] = concurrency::AsyncStream<HolderFrame>::makeStream();
  auto producer = std::make_shared<concurrency::AsyncStream<HolderFrame>::Continuation>(std::move(continuation));
  startReadThread(
      std::move(channel), std::move(threadName), [producer](HolderFrame frame) { (void)producer->yield(std::move(frame)); },
      [producer] { producer->finish(); });
  return std::make_shared<concurrency::AsyncStream<HolderFrame>>(std::move(frames));
}

}  // namespace qv::terminal
