// The scrollback buffer with real spill files, and the backlog replay that reads them back.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "TerminalService/BacklogReplay.h"
#include "TerminalService/ScreenMirror.h"
#include "TerminalService/ScrollbackBuffer.h"
#include "support/Harness.h"

namespace qv::terminal {
namespace {

namespace fs = std::filesystem;
using concurrency::testing::runToEnd;
using domain::TerminalOutputChunk;

Bytes filled(std::size_t size, char byte) {
  return Bytes::fromText(std::string(size, byte));
}

class ScrollbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() / ("qv-spill-" + qv::Uuid::random().text());
  }
  // A spill's writer thread may still be finishing a segment or the removal its buffer queued when it
  // went; the folder is removed once it has.
  void TearDown() override {
    std::error_code failed;
    for (int attempt = 0; attempt < 50; ++attempt) {
      fs::remove_all(folder, failed);
      if (!failed) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the spill folder could not be removed: " << failed.message();
  }

  std::unique_ptr<ScrollbackSpill> makeSpill(std::string name = "SESSION") {
    return std::make_unique<ScrollbackSpill>(folder / "launch", std::move(name));
  }
  std::vector<fs::path> segmentFiles() const {
    std::vector<fs::path> files;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder / "launch", ignored)) files.push_back(entry.path().filename());
    std::ranges::sort(files);
    return files;
  }

  fs::path folder;
  asio::io_context context;
};

TEST_F(ScrollbackTest, LimitsSpillAndDrop) {
  ScrollbackBuffer oversized(100);
  oversized.append(1, filled(150, 'a'));
  EXPECT_EQ(oversized.memoryBytes(), 100);
  EXPECT_TRUE(oversized.hasDropped());

  ScrollbackBuffer memoryOnly(1000, 100);  // a smaller memory limit without a spill keeps all in memory
  EXPECT_EQ(memoryOnly.memoryLimit(), 1000);
  ScrollbackBuffer noSpillNeeded(1000, 2000, makeSpill());
  EXPECT_EQ(noSpillNeeded.spill(), nullptr);
  EXPECT_EQ(ScrollbackBuffer(2097152, 2097152).segmentBytes(), 65536);
  EXPECT_EQ(ScrollbackBuffer(64 << 20, ScrollbackBuffer::defaultMemoryBytes, makeSpill()).segmentBytes(), 8126464);

  ScrollbackBuffer buffer(1000, 300, makeSpill(), 250);
  buffer.append(1, filled(400, '1'));  // the newest chunk stays in memory, however large
  EXPECT_EQ(buffer.memoryBytes(), 400);
  buffer.append(2, filled(100, '2'));
  EXPECT_EQ(buffer.liveSpilledCount(), 1);
  buffer.append(3, filled(100, '3'));
  buffer.append(4, filled(100, '4'));
  buffer.append(5, filled(100, '5'));
  // 1 fills segment 0 alone, 2 starts segment 1; 3, 4 and 5 stay in memory.
  EXPECT_EQ(buffer.spilledBytes(), 500);
  EXPECT_EQ(buffer.memoryBytes(), 300);
  buffer.append(6, filled(300, '6'));
  // Past the total: chunk 1 and with it segment 0 went.
  EXPECT_TRUE(buffer.hasDropped());
  EXPECT_EQ(buffer.oldestSequence(), 2U);
  EXPECT_LE(buffer.totalBytes(), 1000);
  buffer.spill()->sync();
  EXPECT_EQ(segmentFiles(), (std::vector<fs::path>{"SESSION-1.spill", "SESSION-2.spill"}));
  struct stat info{};
  ASSERT_EQ(::stat((folder / "launch").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700U);

  buffer.dropSpill();
  EXPECT_EQ(buffer.limit(), 300);
  EXPECT_LE(buffer.memoryBytes(), 300);
  EXPECT_EQ(buffer.newestSequence(), 6U);
  EXPECT_TRUE(buffer.memoryReplay(std::nullopt, std::nullopt).truncated);
}

TEST_F(ScrollbackTest, ReplaysAfterASequenceOrTheLastBytes) {
  ScrollbackBuffer buffer(100000, 3000, makeSpill(), 2500);
  for (std::uint64_t sequence = 1; sequence <= 10; ++sequence) buffer.append(sequence, filled(1000, 'a'));
  // Memory holds 8, 9, 10 once 10 arrived (3000 bytes); 1 to 7 spilled.
  EXPECT_EQ(buffer.chunks().front().sequence, 8U);

  const auto newest = buffer.replay(10, std::nullopt);
  EXPECT_FALSE(newest.spilled);
  EXPECT_TRUE(newest.memory.empty());
  EXPECT_FALSE(newest.truncated);

  const auto resumed = buffer.replay(5, std::nullopt);
  ASSERT_TRUE(resumed.spilled);
  EXPECT_EQ(resumed.spilled->entries.front().sequence, 6U);
  EXPECT_EQ(resumed.memory.size(), 3U);
  EXPECT_FALSE(resumed.truncated);

  const auto recent = buffer.replay(std::nullopt, 2500);
  EXPECT_FALSE(recent.spilled);
  EXPECT_EQ(recent.memory.size(), 3U);
  EXPECT_TRUE(recent.truncated);

  const auto wider = buffer.replay(std::nullopt, 4500);
  ASSERT_TRUE(wider.spilled);
  EXPECT_EQ(wider.spilled->entries.size(), 2U);  // 3000 + 1000 < 4500, the second crosses it
  EXPECT_TRUE(wider.truncated);
  EXPECT_EQ(ScrollbackBuffer::byteCount(wider.spilled, wider.memory), 5000);

  ScrollbackBuffer small(5000);
  for (std::uint64_t sequence = 1; sequence <= 8; ++sequence) small.append(sequence, filled(1000, 'a'));
  EXPECT_TRUE(small.replay(1, std::nullopt).truncated);  // 4 is the oldest retained
  EXPECT_FALSE(small.replay(3, std::nullopt).truncated);

  std::vector<ScrollbackBuffer::Chunk> pieces;
  for (std::uint64_t sequence = 1; sequence <= 10; ++sequence) pieces.push_back({sequence, filled(10 * 1024, 'c')});
  const auto blocks = ScrollbackBuffer::coalesce(pieces);
  ASSERT_EQ(blocks.size(), 3U);
  EXPECT_EQ(blocks[0].sequence, 4U);
  EXPECT_EQ(blocks[0].bytes.size(), 40U * 1024);
  EXPECT_EQ(blocks[2].sequence, 10U);
}

TEST_F(ScrollbackTest, BacklogReadsSpilledBlocksAndMarksGaps) {
  ScrollbackBuffer buffer(1 << 20, 20000, makeSpill(), 1 << 20);
  for (std::uint64_t sequence = 1; sequence <= 6; ++sequence) {
    buffer.append(sequence, filled(20000, static_cast<char>('0' + sequence)));
  }
  auto replay = BacklogReplay::make(domain::TerminalSessionID{qv::Uuid::random()}, buffer, std::nullopt,
                                    domain::SecretPrompt{"Password:"});
  ASSERT_EQ(replay.spilledCount(), 5);
  std::vector<domain::TerminalStreamElement> elements;
  while (auto element = runToEnd(context, replay.next())) elements.push_back(std::move(*element));
  ASSERT_EQ(elements.size(), 5U);  // spilled pairs 1-2, 3-4, then 5 alone, the memory chunk 6, the prompt
  EXPECT_EQ(domain::chunk(elements[0])->sequence, 2U);
  EXPECT_EQ(domain::chunk(elements[0])->bytes.size(), 40000U);
  EXPECT_EQ(domain::chunk(elements[0])->bytes[20000], '2');
  EXPECT_EQ(domain::chunk(elements[2])->sequence, 5U);
  EXPECT_EQ(domain::chunk(elements[3])->sequence, 6U);
  EXPECT_FALSE(domain::chunk(elements[0])->isHistory);
  EXPECT_EQ(elements[4], domain::TerminalStreamElement{domain::TerminalStreamElementCase::secretPrompt{domain::SecretPrompt{"Password:"}}});

  // A block that cannot be read is skipped and the next output says so.
  auto broken = BacklogReplay::make(domain::TerminalSessionID{qv::Uuid::random()}, buffer, std::nullopt, std::nullopt);
  buffer.spill()->sync();
  broken.spilled->snapshot->descriptors.at(0).valid = 60000;
  const auto first = runToEnd(context, broken.next());
  EXPECT_FALSE(domain::chunk(*first)->truncatedBefore);
  // Blocks 3-4 and 5 lie past the valid length; the memory chunk carries the notice.
  const auto after = runToEnd(context, broken.next());
  EXPECT_EQ(domain::chunk(*after)->sequence, 6U);
  EXPECT_TRUE(domain::chunk(*after)->truncatedBefore);

  // A segment removed after the snapshot stays readable through it.
  auto kept = BacklogReplay::make(domain::TerminalSessionID{qv::Uuid::random()}, buffer, std::nullopt, std::nullopt);
  buffer.dropSpill();
  const auto readable = runToEnd(context, kept.next());
  EXPECT_EQ(domain::chunk(*readable)->bytes.size(), 40000U);
}

TEST_F(ScrollbackTest, SpillOnAFullDiskLosesDataNotTheSession) {
  // A segment that cannot be opened (its folder is a file) fails every write; the replay reports the gap.
  fs::create_directories(folder);
  { std::ofstream(folder / "launch") << "not a folder"; }
  ScrollbackBuffer buffer(1 << 20, 1000, makeSpill());
  for (std::uint64_t sequence = 1; sequence <= 4; ++sequence) buffer.append(sequence, filled(1000, 'x'));
  buffer.spill()->sync();
  EXPECT_FALSE(buffer.spill()->isCongested());
  auto replay = BacklogReplay::make(domain::TerminalSessionID{qv::Uuid::random()}, buffer, std::nullopt, std::nullopt);
  const auto first = runToEnd(context, replay.next());
  EXPECT_EQ(domain::chunk(*first)->sequence, 4U);
  EXPECT_TRUE(domain::chunk(*first)->truncatedBefore);
}

TEST_F(ScrollbackTest, DrainedWaitsForTheWriterAndStaleLaunchesGo) {
  ScrollbackSpill spill(folder / "launch", "S", 10);
  EXPECT_TRUE(runToEnd(context, [&]() -> concurrency::Async<bool> {
    spill.write(filled(100, 'a'), 0);
    co_await spill.drained();
    co_return !spill.isCongested();
  }()));
  spill.sync();
  EXPECT_EQ(spill.pendingBytes(), 0);

  fs::create_directories(folder / "old");
  fs::create_directories(folder / "current");
  EXPECT_EQ(ScrollbackSpill::removeStale(folder, folder / "current/"), 2);  // "old" and "launch"
  EXPECT_TRUE(fs::exists(folder / "current"));
}

std::size_t threadCount() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

TEST_F(ScrollbackTest, AnIdleSessionsSpillAndMirrorStartNoThreadUntilFirstUsed) {
  // A first thread made and gone before counting: the thread sanitizer starts a thread of its own
  // alongside the process's first one. A joined thread's entry leaves the process's task list a moment
  // after the join returns (later still on a busy machine), so the count waits for it to go.
  pid_t warmUp = 0;
  std::thread([&] { warmUp = ::gettid(); }).join();
  const auto gone = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (fs::exists("/proc/self/task/" + std::to_string(warmUp)) && std::chrono::steady_clock::now() < gone)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const std::size_t before = threadCount();
  std::vector<std::unique_ptr<ScrollbackBuffer>> buffers;
  std::vector<std::unique_ptr<ScreenMirror>> mirrors;
  for (int index = 0; index < 8; ++index) {
    buffers.push_back(std::make_unique<ScrollbackBuffer>(1 << 20, 1000, makeSpill("S" + std::to_string(index))));
    buffers.back()->append(1, filled(100, 'p'));
    mirrors.push_back(std::make_unique<ScreenMirror>(domain::TerminalSize{80, 24}));
    EXPECT_EQ(runToEnd(context, mirrors.back()->prepare({100, 30})), std::nullopt);
  }
  EXPECT_EQ(threadCount(), before);
  // Past its memory the first buffer spills, and the first mirror renders: a thread each.
  buffers.front()->append(2, filled(1000, 'x'));
  buffers.front()->spill()->sync();
  EXPECT_EQ(threadCount(), before + 1);
  const PrivateModeScanner modes;
  EXPECT_EQ(runToEnd(context, mirrors.front()->render({{1, Bytes::fromText("p")}}, false, modes))->sequence, 1U);
  EXPECT_EQ(threadCount(), before + 2);
  buffers.clear();
  mirrors.clear();
  // A joined thread's entry leaves the process's task list a moment after the join returns.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (threadCount() != before && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(threadCount(), before);
}

TEST(OpeningHistoryTest, PacksPiecesIntoHistoryChunks) {
  const domain::TerminalSessionID session{qv::Uuid::random()};
  const auto sizes = [&](std::vector<std::size_t> pieceSizes, bool truncated) {
    std::vector<ScrollbackBuffer::Chunk> pieces;
    std::uint64_t sequence = 5;
    for (auto size : pieceSizes) pieces.push_back({sequence++, filled(size, 'p')});
    return openingHistoryChunks(pieces, session, truncated);
  };
  EXPECT_EQ(sizes({20000, 12768}, false).size(), 1U);
  EXPECT_EQ(sizes({20000, 12769}, false).size(), 2U);
  EXPECT_EQ(sizes({40000}, false).front().bytes.size(), 40000U);
  const auto joined = sizes({10000, 10000, 10000}, true);
  ASSERT_EQ(joined.size(), 1U);
  EXPECT_EQ(joined[0].sequence, 7U);
  EXPECT_TRUE(joined[0].truncatedBefore);
  const auto three = sizes({30000, 30000, 30000}, true);
  ASSERT_EQ(three.size(), 3U);
  EXPECT_TRUE(three[0].truncatedBefore);
  EXPECT_FALSE(three[1].truncatedBefore);
  EXPECT_TRUE(std::ranges::all_of(three, [](const TerminalOutputChunk& chunk) { return chunk.isHistory; }));
  EXPECT_TRUE(sizes({}, true).empty());
}

}  // namespace
}  // namespace qv::terminal
