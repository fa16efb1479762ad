// The log store: numbering, the byte budget, replay from a cursor, slow readers, close and replacement.
#include "processes/LogStore.h"

#include <gtest/gtest.h>

#include "../support/Harness.h"
#include "processes/ScriptedTable.h"

namespace qv::processes {
namespace {

using testing::epoch;

class LogStoreTest : public ::testing::Test {
 protected:
  template <class T>
  T run(concurrency::Async<T> operation) {
    return concurrency::testing::runToEnd(context_, std::move(operation));
  }
  std::shared_ptr<LogStore> store(std::int64_t capacity = LogStore::standardCapacityBytes,
                                  std::uint64_t start = 0) {
    return LogStore::make(context_.get_executor(), process_, capacity, start);
  }
  void append(LogStore& target, std::size_t size, domain::LogStream stream = domain::LogStream::output) {
    run(target.append(qv::Bytes(std::vector<std::uint8_t>(size, 'x')), stream, epoch));
  }
  // What a reader finds without waiting: (sequence, droppedBefore) of each chunk, and whether it ended.
  static std::pair<std::vector<std::pair<std::uint64_t, bool>>, bool> drain(LogStore::ChunkStream& stream) {
    std::vector<std::pair<std::uint64_t, bool>> chunks;
    while (auto next = stream.tryNext()) {
      if (!*next || !**next) return {chunks, true};
      chunks.emplace_back((**next)->sequence, (**next)->droppedBefore);
    }
    return {chunks, false};
  }

  asio::io_context context_;
  domain::ManagedProcessID process_{qv::Uuid::random()};
};

TEST_F(LogStoreTest, KeepsTheNewestChunksWithinItsBudget) {
  constexpr std::size_t mebibyte = 1024 * 1024;
  auto log = store();
  run(log->append(qv::Bytes{}, domain::LogStream::output, epoch));
  EXPECT_EQ(run(log->nextSequence()), 0u) << "an empty chunk takes no number";
  for (int index = 0; index < 5; ++index) append(*log, mebibyte);
  EXPECT_EQ(run(log->firstStoredSequence()), 1u);
  EXPECT_EQ(run(log->storedBytes()), 4 * static_cast<std::int64_t>(mebibyte));

  // One chunk beyond the budget is kept alone, until the next one.
  append(*log, 5 * mebibyte, domain::LogStream::error);
  EXPECT_EQ(run(log->firstStoredSequence()), 5u);
  EXPECT_EQ(run(log->storedBytes()), 5 * static_cast<std::int64_t>(mebibyte));
  append(*log, 10);
  EXPECT_EQ(run(log->firstStoredSequence()), 6u);
  EXPECT_EQ(run(log->storedBytes()), 10);
}

TEST_F(LogStoreTest, ReplaysFromTheCursorAndSaysWhenItWasEvicted) {
  auto log = store(30);
  for (int index = 0; index < 5; ++index) append(*log, 10);  // keeps 2, 3, 4

  using Chunks = std::vector<std::pair<std::uint64_t, bool>>;
  struct Case {
    std::optional<std::uint64_t> from;
    Chunks replayed;
  };
  const Case cases[] = {
      {std::nullopt, {{2, false}, {3, false}, {4, false}}},
      {0, {{2, true}, {3, false}, {4, false}}},
      {3, {{3, false}, {4, false}}},
      {9, {}},
  };
  std::vector<LogStore::ChunkStream> readers;
  for (const auto& testCase : cases) {
    readers.push_back(run(log->subscribe(testCase.from)));
    EXPECT_EQ(drain(readers.back()).first, testCase.replayed) << testCase.from.value_or(99);
  }
  // Every reader follows new chunks, whatever start it asked for.
  append(*log, 10);
  for (auto& reader : readers) EXPECT_EQ(drain(reader).first, (Chunks{{5, false}}));
}

TEST_F(LogStoreTest, AReplayBeyondAReadersBufferIsItsNewestChunksWithTheGapMarkedFirst) {
  auto log = store();
  for (int index = 0; index < 300; ++index) append(*log, 1);
  struct Case {
    std::optional<std::uint64_t> from;
    std::uint64_t first;
    bool droppedBefore;
  };
  std::vector<LogStore::ChunkStream> readers;
  for (const auto& testCase : {Case{std::nullopt, 44, true}, Case{0, 44, true}, Case{43, 44, true},
                               Case{44, 44, false}, Case{100, 100, false}}) {
    readers.push_back(run(log->subscribe(testCase.from)));
    auto [chunks, ended] = drain(readers.back());
    ASSERT_EQ(chunks.size(), 300 - testCase.first) << testCase.from.value_or(999);
    for (std::size_t index = 0; index < chunks.size(); ++index) {
      EXPECT_EQ(chunks[index], (std::pair<std::uint64_t, bool>{testCase.first + index,
                                                               index == 0 && testCase.droppedBefore}))
          << testCase.from.value_or(999);
    }
  }
  // The replays overflowed nothing: the next chunk follows without a gap.
  append(*log, 1);
  for (auto& reader : readers)
    EXPECT_EQ(drain(reader).first, (std::vector<std::pair<std::uint64_t, bool>>{{300, false}}));
}

TEST_F(LogStoreTest, ASlowReaderLosesItsOldestUnreadChunksAndLearnsIt) {
  auto log = store();
  auto reader = run(log->subscribe(std::nullopt));
  for (int index = 0; index < 300; ++index) append(*log, 1);
  auto [chunks, ended] = drain(reader);
  ASSERT_EQ(chunks.size(), 256u);
  EXPECT_EQ(chunks.front(), (std::pair<std::uint64_t, bool>{44, false}));
  EXPECT_EQ(chunks[256 - 44], (std::pair<std::uint64_t, bool>{256, false}));
  EXPECT_EQ(chunks[257 - 44], (std::pair<std::uint64_t, bool>{257, true}));
  EXPECT_EQ(chunks.back(), (std::pair<std::uint64_t, bool>{299, true}));
  // Caught up: the next chunk drops nothing and says so.
  append(*log, 1);
  EXPECT_EQ(drain(reader).first, (std::vector<std::pair<std::uint64_t, bool>>{{300, true}}));
  append(*log, 1);
  EXPECT_EQ(drain(reader).first, (std::vector<std::pair<std::uint64_t, bool>>{{301, false}}));
}

TEST_F(LogStoreTest, CloseEndsReadersKeepsTheBacklogAndAReplacementNumbersOn) {
  auto log = store();
  append(*log, 3);
  auto reader = run(log->subscribe(std::nullopt));
  {
    auto dropped = run(log->subscribe(std::nullopt));
    EXPECT_EQ(run(log->subscriberCount()), 2);
  }
  context_.poll();
  EXPECT_EQ(run(log->subscriberCount()), 1);

  run(log->close());
  run(log->close());
  append(*log, 3);
  EXPECT_EQ(run(log->nextSequence()), 1u);
  EXPECT_EQ(drain(reader),
            (std::pair<std::vector<std::pair<std::uint64_t, bool>>, bool>{{{0, false}}, true}));
  auto late = run(log->subscribe(std::nullopt));
  EXPECT_EQ(drain(late), (std::pair<std::vector<std::pair<std::uint64_t, bool>>, bool>{{{0, false}}, true}));
  EXPECT_EQ(run(log->subscriberCount()), 0);

  auto replacement = store(LogStore::standardCapacityBytes, run(log->nextSequence()));
  auto follower = run(replacement->subscribe(std::nullopt));
  LogStoreSink sink(replacement, [] { return epoch; });
  run(sink.receive(qv::Bytes{'o', 'k'}, domain::LogStream::error));
  auto chunk = follower.tryNext();
  ASSERT_TRUE(chunk && *chunk && **chunk);
  EXPECT_EQ(***chunk,
            (domain::LogChunk{process_, domain::LogStream::error, 1, qv::Bytes{'o', 'k'}, epoch, false}));
}

}  // namespace
}  // namespace qv::processes
