// The descriptor reader: readiness waits on the owner's strand, deliveries in tasks of their own.
#include "ChildProcess/DescriptorReader.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>

#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "ChildProcess/OutputEndLatch.h"
#include "platform/posix/SystemCalls.h"

namespace qv::childprocess {

using concurrency::Async;
using concurrency::Waiter;

struct DescriptorReader::Shared : std::enable_shared_from_this<Shared> {
  Shared(platform::posix::UniqueFd descriptor, std::int64_t bufferSize, Queue queue, ChunkAction onChunk,
         EndAction onEnd)
      : bufferSize(bufferSize),
        queue(std::move(queue)),
        source(this->queue, descriptor.release()),
        onChunk(std::move(onChunk)),
        onEnd(std::move(onEnd)) {}

  const std::int64_t bufferSize;
  // Read into on the queue, taken at a readiness and let go before the next wait, so that a reader with
  // nothing to read holds none; each chunk is handed on in a copy of its size.
  std::unique_ptr<std::uint8_t[]> buffer;
  Queue queue;
  // Owns the descriptor from here on; touched only on `queue`.
  asio::posix::stream_descriptor source;
  bool isWaiting = false;
  bool isCancelRequested = false;
  bool didRunCancelHandler = false;

  const ChunkAction onChunk;
  const EndAction onEnd;

  // The state shared with stop() callers and deliveries, under `mutex`; never held while an action runs.
  std::mutex mutex;
  bool isSuspended = false;
  bool isStopped = false;
  std::int64_t deliveries = 0;
  std::shared_ptr<OutputEndLatch> lastDelivery;
  bool deliversAfterStop = false;
  bool isCancelled = false;
  std::vector<Waiter<void>> drainWaiters;

  // On the queue.
  void armWait() {
    buffer.reset();
    if (isCancelRequested) {
      runCancelHandler();
      return;
    }
    isWaiting = true;
    std::weak_ptr<Shared> weak = weak_from_this();
    source.async_wait(asio::posix::stream_descriptor::wait_read, [weak](std::error_code error) {
      if (auto self = weak.lock()) self->handleReadable(error);
    });
  }

  // On the queue.
  void handleReadable(std::error_code error) {
    isWaiting = false;
    if (isCancelRequested || error) {
      runCancelHandler();
      return;
    }
    if (!buffer) buffer = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(bufferSize));
    const std::span<std::uint8_t> room(buffer.get(), static_cast<std::size_t>(bufferSize));
    std::size_t filled = 0;
    auto count = platform::posix::read(source.native_handle(), room);
    // What else is already waiting joins the chunk; the end or an error after some bytes is met again
    // at the next read.
    while (count && *count > 0) {
      filled += *count;
      if (filled == room.size()) break;
      count = platform::posix::read(source.native_handle(), room.subspan(filled));
    }
    if (filled > 0) {
      // A chunk of its own size: a scrollback may keep it for as long as the session lives.
      deliver(Bytes(std::span<const std::uint8_t>(room.data(), filled)));
      return;
    }
    if (!count && count.error().code == EAGAIN) {
      armWait();
      return;
    }
    // End of file, or an error (a pseudo-terminal master reads EIO once the other side is gone).
    end();
  }

  // On the queue, with a chunk just read.
  void deliver(Bytes chunk) {
    std::unique_lock lock(mutex);
    if (!isStopped) {
      ++deliveries;
      isSuspended = true;
      auto done = std::make_shared<OutputEndLatch>(1);
      lastDelivery = done;
      lock.unlock();
      asio::co_spawn(queue.get_inner_executor(),
                     runDelivery(shared_from_this(), std::move(chunk), nullptr, done, true), asio::detached);
      return;
    }
    if (deliversAfterStop) {
      ++deliveries;
      auto previous = lastDelivery;
      auto done = std::make_shared<OutputEndLatch>(1);
      lastDelivery = done;
      lock.unlock();
      asio::co_spawn(queue.get_inner_executor(),
                     runDelivery(shared_from_this(), std::move(chunk), std::move(previous), done, false),
                     asio::detached);
    }
    // Stopped: the cancellation queued by the stop finishes on this queue.
    if (isCancelRequested) runCancelHandler();
  }

  static Async<void> runDelivery(std::shared_ptr<Shared> self, Bytes chunk,
                                 std::shared_ptr<OutputEndLatch> previous,
                                 std::shared_ptr<OutputEndLatch> done, bool resumesReading) {
    if (previous) co_await previous->wait();
    co_await self->onChunk(std::move(chunk));
    done->markEnded();
    self->finishDelivery(resumesReading);
  }

  void finishDelivery(bool resumesReading) {
    std::vector<Waiter<void>> released;
    bool resumeReading = false;
    {
      std::lock_guard lock(mutex);
      --deliveries;
      if (deliveries == 0 && isCancelled) released.swap(drainWaiters);
      if (resumesReading && isSuspended && !isStopped) {
        isSuspended = false;
        resumeReading = true;
      }
    }
    if (resumeReading) asio::post(queue, [self = shared_from_this()] { self->armWait(); });
    for (auto& waiter : released) waiter.resume();
  }

  // On the queue.
  void end() {
    {
      std::lock_guard lock(mutex);
      if (std::exchange(isStopped, true)) return;
    }
    cancelSource();
    asio::co_spawn(queue.get_inner_executor(), runEnd(shared_from_this()), asio::detached);
  }

  static Async<void> runEnd(std::shared_ptr<Shared> self) { co_await self->onEnd(); }

  // Any thread: the cancellation itself happens on the queue.
  void cancelSource() {
    asio::post(queue, [self = shared_from_this()] {
      self->isCancelRequested = true;
      if (self->isWaiting) {
        self->source.cancel();
      } else {
        self->runCancelHandler();
      }
    });
  }

  // On the queue, once.
  void runCancelHandler() {
    if (std::exchange(didRunCancelHandler, true)) return;
    std::error_code ignored;
    source.close(ignored);
    std::vector<Waiter<void>> released;
    {
      std::lock_guard lock(mutex);
      isCancelled = true;
      if (deliveries == 0) released.swap(drainWaiters);
    }
    for (auto& waiter : released) waiter.resume();
  }

  void stop() {
    {
      std::lock_guard lock(mutex);
      if (!isStopped) {
        isSuspended = false;
        isStopped = true;
      }
    }
    cancelSource();
  }
};

DescriptorReader::DescriptorReader(platform::posix::UniqueFd descriptor, std::int64_t bufferSize, Queue queue,
                                   ChunkAction onChunk, EndAction onEnd)
    : shared_(std::make_shared<Shared>(std::move(descriptor), bufferSize, std::move(queue), std::move(onChunk),
                                       std::move(onEnd))) {
  QV_PRECONDITION(bufferSize > 0);
}

DescriptorReader::~DescriptorReader() {
  shared_->stop();
}

void DescriptorReader::resume() {
  asio::post(shared_->queue, [shared = shared_] { shared->armWait(); });
}

void DescriptorReader::stop() {
  shared_->stop();
}

namespace {

Async<void> drain(std::shared_ptr<DescriptorReader::Shared> shared) {
  auto executor = co_await asio::this_coro::executor;
  auto park = [shared](Waiter<void> waiter) {
    std::unique_lock lock(shared->mutex);
    if (shared->isCancelled && shared->deliveries == 0) {
      lock.unlock();
      waiter.resume();
      return;
    }
    shared->drainWaiters.push_back(std::move(waiter));
  };
  co_await concurrency::suspend<void>(executor, std::move(park));
}

}  // namespace

Async<void> DescriptorReader::stopAfterDelivery() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->deliversAfterStop = true;
  }
  shared_->stop();
  return drain(shared_);
}

}  // namespace qv::childprocess
