// The bounded, numbered in-memory log of one managed process's output, replayed and followed by readers.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "ChildProcess/ChildProcessPlan.h"
#include "Concurrency/Actor.h"
#include "Concurrency/AsyncStream.h"
#include "core/Bytes.h"
#include "core/Time.h"
#include "core/Uuid.h"
#include "domain/ManagedProcess.h"

namespace qv::processes {

class LogStore final : public concurrency::Actor, public std::enable_shared_from_this<LogStore> {
 public:
  using ChunkStream = concurrency::AsyncStream<domain::LogChunk, domain::ProcessError>;

  // What the agent keeps of every process's output.
  static constexpr std::int64_t standardCapacityBytes = 4 * 1024 * 1024;
  // Chunks a reader may leave untaken before its oldest are dropped.
  static constexpr std::int64_t readerBufferChunks = 256;

  struct Record {
    std::uint64_t sequence = 0;
    domain::LogStream stream = domain::LogStream::output;
    qv::Bytes bytes;
    qv::Timestamp at{};
    friend bool operator==(const Record&, const Record&) = default;
  };

  // A replacement store starts at its predecessor's nextSequence, so numbers never repeat for a process.
  static std::shared_ptr<LogStore> make(const concurrency::Executor& executor,
                                        domain::ManagedProcessID process, std::int64_t capacityBytes,
                                        std::uint64_t startingAt);
  LogStore(concurrency::Badge<LogStore>, const concurrency::Executor& executor,
           domain::ManagedProcessID process, std::int64_t capacityBytes, std::uint64_t startingAt);

  // Empty chunks and chunks after close are dropped without a number.
  concurrency::Async<void> append(qv::Bytes bytes, domain::LogStream stream, qv::Timestamp at);
  // Ends every reader normally; the records stay for later replays.
  concurrency::Async<void> close();
  // Replays the kept chunks from `from` (the oldest kept when absent), at most the newest that fit in a
  // reader's buffer, then follows new ones until close. The first chunk says whether any from `from` on is
  // missing; later ones whether this reader's own buffer overflowed before them.
  concurrency::Async<ChunkStream> subscribe(std::optional<std::uint64_t> from);

  concurrency::Async<std::int64_t> subscriberCount();
  concurrency::Async<std::uint64_t> firstStoredSequence();
  concurrency::Async<std::uint64_t> nextSequence();
  concurrency::Async<std::int64_t> storedBytes();

 private:
  struct Subscriber {
    ChunkStream::Continuation continuation;
    bool missedSomething = false;
  };

  void appendOnStrand(qv::Bytes bytes, domain::LogStream stream, qv::Timestamp at);
  void closeOnStrand();
  ChunkStream subscribeOnStrand(std::optional<std::uint64_t> from);
  void removeSubscriber(qv::Uuid key);
  void trim();
  void deliver(const Record& record);
  domain::LogChunk chunk(const Record& record, bool droppedBefore) const;
  std::int64_t subscriberCountOnStrand() const;
  std::uint64_t firstStoredSequenceOnStrand() const;
  std::uint64_t nextSequenceOnStrand() const;
  std::int64_t storedBytesOnStrand() const;

  domain::ManagedProcessID process_;
  std::int64_t capacityBytes_;
  std::deque<Record> records_;
  std::int64_t storedBytes_ = 0;
  std::uint64_t nextSequence_;
  std::uint64_t firstStoredSequence_;
  std::map<qv::Uuid, Subscriber> subscribers_;
  bool isClosed_ = false;
};

// The child's output receiver that feeds a log store, stamping each chunk when it arrives.
class LogStoreSink final : public childprocess::ChildOutputReceiving {
 public:
  LogStoreSink(std::shared_ptr<LogStore> store, std::function<qv::Timestamp()> now);
  concurrency::Async<void> receive(Bytes chunk, domain::LogStream stream) override;

 private:
  std::shared_ptr<LogStore> store_;
  std::function<qv::Timestamp()> now_;
};

}  // namespace qv::processes
