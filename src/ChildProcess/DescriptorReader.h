// Reads a pipe or pseudo-terminal descriptor chunk by chunk with back-pressure: nothing more is read
// until the chunk action for the previous chunk has returned.
#pragma once

#include <asio/strand.hpp>

#include <cstdint>
#include <functional>
#include <memory>

#include "Concurrency/Async.h"
#include "core/Bytes.h"
#include "platform/posix/UniqueFd.h"

namespace qv::childprocess {

class DescriptorReader {
 public:
  using Queue = asio::strand<concurrency::Executor>;
  using ChunkAction = std::function<concurrency::Async<void>(Bytes chunk)>;
  using EndAction = std::function<concurrency::Async<void>()>;

  // Reads `descriptor` (already non-blocking) on `queue`: at each readiness all that is waiting, up to
  // `bufferSize` bytes, in one chunk (a pseudo-terminal hands over at most a few KiB a read), and closes
  // it once reading has been cancelled. The chunk and end actions run as tasks of their own
  // on the queue's inner executor. Nothing is read before resume().
  DescriptorReader(platform::posix::UniqueFd descriptor, std::int64_t bufferSize, Queue queue, ChunkAction onChunk,
                   EndAction onEnd);
  DescriptorReader(const DescriptorReader&) = delete;
  DescriptorReader& operator=(const DescriptorReader&) = delete;
  // A reader that is let go without a stop stops reading.
  ~DescriptorReader();

  // Starts reading; called once.
  void resume();
  // Stops now: a delivery under way completes, a chunk read after this is dropped, the end action
  // never runs. Any thread, any number of times.
  void stop();
  // Stops, delivers what was already read, and returns once reading has been cancelled and no
  // delivery is running.
  concurrency::Async<void> stopAfterDelivery();

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace qv::childprocess
