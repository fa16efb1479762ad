// The log store: numbering, eviction to the byte budget, replay and live delivery without waiting.
#include "processes/LogStore.h"

#include <algorithm>

namespace qv::processes {

using concurrency::Async;

namespace {

// Whether a yield pushed an older, untaken chunk out of the reader's buffer.
bool droppedOlder(const concurrency::YieldResult<domain::LogChunk>& result) {
  return std::holds_alternative<concurrency::yield_result::Dropped<domain::LogChunk>>(result);
}

}  // namespace

std::shared_ptr<LogStore> LogStore::make(const concurrency::Executor& executor,
                                         domain::ManagedProcessID process, std::int64_t capacityBytes,
                                         std::uint64_t startingAt) {
  return concurrency::makeActor<LogStore>(executor, process, capacityBytes, startingAt);
}

LogStore::LogStore(concurrency::Badge<LogStore>, const concurrency::Executor& executor,
                   domain::ManagedProcessID process, std::int64_t capacityBytes, std::uint64_t startingAt)
    : Actor(executor),
      process_(process),
      capacityBytes_(capacityBytes),
      nextSequence_(startingAt),
      firstStoredSequence_(startingAt) {}

Async<void> LogStore::append(qv::Bytes bytes, domain::LogStream stream, qv::Timestamp at) {
  return onStrand(&LogStore::appendOnStrand, std::move(bytes), stream, at);
}
Async<void> LogStore::close() {
  return onStrand(&LogStore::closeOnStrand);
}
Async<LogStore::ChunkStream> LogStore::subscribe(std::optional<std::uint64_t> from) {
  return onStrand(&LogStore::subscribeOnStrand, from);
}
Async<std::int64_t> LogStore::subscriberCount() {
  return onStrand(&LogStore::subscriberCountOnStrand);
}
Async<std::uint64_t> LogStore::firstStoredSequence() {
  return onStrand(&LogStore::firstStoredSequenceOnStrand);
}
Async<std::uint64_t> LogStore::nextSequence() {
  return onStrand(&LogStore::nextSequenceOnStrand);
}
Async<std::int64_t> LogStore::storedBytes() {
  return onStrand(&LogStore::storedBytesOnStrand);
}

void LogStore::appendOnStrand(qv::Bytes bytes, domain::LogStream stream, qv::Timestamp at) {
  if (isClosed_ || bytes.data.empty()) return;
  storedBytes_ += static_cast<std::int64_t>(bytes.data.size());
  records_.push_back(Record{nextSequence_++, stream, std::move(bytes), at});
  trim();
  deliver(records_.back());
}

// The newest record always stays, so one chunk beyond the budget is kept alone.
void LogStore::trim() {
  while (storedBytes_ > capacityBytes_ && records_.size() >= 2) {
    storedBytes_ -= static_cast<std::int64_t>(records_.front().bytes.data.size());
    firstStoredSequence_ = records_.front().sequence + 1;
    records_.pop_front();
  }
}

void LogStore::deliver(const Record& record) {
  for (auto& [key, subscriber] : subscribers_)
    subscriber.missedSomething =
        droppedOlder(subscriber.continuation.yield(chunk(record, subscriber.missedSomething)));
}

domain::LogChunk LogStore::chunk(const Record& record, bool droppedBefore) const {
  return domain::LogChunk{process_, record.stream, record.sequence, record.bytes, record.at, droppedBefore};
}

void LogStore::closeOnStrand() {
  if (isClosed_) return;
  isClosed_ = true;
  auto ending = std::exchange(subscribers_, {});
  for (auto& [key, subscriber] : ending) subscriber.continuation.finish();
}

LogStore::ChunkStream LogStore::subscribeOnStrand(std::optional<std::uint64_t> from) {
  auto [stream, continuation] =
      ChunkStream::makeStream(concurrency::BufferingPolicy::bufferingNewest(readerBufferChunks));
  auto start = from.value_or(firstStoredSequence_);
  bool missed = start < firstStoredSequence_;
  // The reader takes nothing before the whole replay is in its buffer: only the newest records that fit
  // are replayed, and the first of them says that those before it are missing. Yielding them all would
  // push the oldest out unmarked, so the first chunk the reader gets would hide the gap before it.
  if (nextSequence_ > std::max(start, firstStoredSequence_) &&
      nextSequence_ - std::max(start, firstStoredSequence_) > static_cast<std::uint64_t>(readerBufferChunks)) {
    start = nextSequence_ - static_cast<std::uint64_t>(readerBufferChunks);
    missed = true;
  }
  for (const auto& record : records_) {
    if (record.sequence < start) continue;
    missed = droppedOlder(continuation.yield(chunk(record, missed)));
  }
  if (isClosed_) {
    continuation.finish();
    return std::move(stream);
  }
  auto key = qv::Uuid::random();
  // The hook may run on any thread: it only queues the removal, holding the store weakly.
  continuation.onTermination([weak = weak_from_this(), key](concurrency::StreamTermination) {
    if (auto self = weak.lock()) self->enqueueOnStrand(&LogStore::removeSubscriber, key);
  });
  subscribers_.insert_or_assign(key, Subscriber{continuation, missed});
  return std::move(stream);
}

void LogStore::removeSubscriber(qv::Uuid key) {
  subscribers_.erase(key);
}

std::int64_t LogStore::subscriberCountOnStrand() const {
  return static_cast<std::int64_t>(subscribers_.size());
}
std::uint64_t LogStore::firstStoredSequenceOnStrand() const {
  return firstStoredSequence_;
}
std::uint64_t LogStore::nextSequenceOnStrand() const {
  return nextSequence_;
}
std::int64_t LogStore::storedBytesOnStrand() const {
  return storedBytes_;
}

LogStoreSink::LogStoreSink(std::shared_ptr<LogStore> store, std::function<qv::Timestamp()> now)
    : store_(std::move(store)), now_(std::move(now)) {}

Async<void> LogStoreSink::receive(Bytes chunk, domain::LogStream stream) {
  auto at = now_();
  co_await store_->append(std::move(chunk), stream, at);
}

}  // namespace qv::processes
