#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>
#include <asio/strand.hpp>

#include <vector>

#include "ChildProcess/DescriptorReader.h"
#include "ChildProcess/OutputEndLatch.h"
#include "support/Harness.h"

namespace qv::childprocess {
namespace {

using concurrency::Async;
using concurrency::testing::drain;
using concurrency::testing::runToEnd;

bool isOpen(int descriptor) {
  return ::fcntl(descriptor, F_GETFD) != -1;
}

void writeText(int descriptor, std::string_view text) {
  ASSERT_EQ(::write(descriptor, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

// What a reader delivered, and a gate that holds each chunk action until the test opens it.
struct Deliveries {
  std::string text;
  int chunks = 0;
  int running = 0;
  int mostRunning = 0;
  int ends = 0;
  std::vector<std::size_t> capacities;
  std::shared_ptr<OutputEndLatch> gate;  // none: actions return at once
};

Async<void> deliver(std::shared_ptr<Deliveries> deliveries, Bytes chunk) {
  deliveries->mostRunning = std::max(deliveries->mostRunning, ++deliveries->running);
  if (auto gate = deliveries->gate) co_await gate->wait();
  deliveries->text.append(chunk.asText());
  deliveries->capacities.push_back(chunk.data.capacity());
  ++deliveries->chunks;
  --deliveries->running;
}

Async<void> finish(std::shared_ptr<Deliveries> deliveries) {
  ++deliveries->ends;
  co_return;
}

class DescriptorReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    readEnd = ends[0];
    writeEnd = ends[1];
  }
  void TearDown() override {
    if (writeEnd >= 0) ::close(writeEnd);
  }
  // The reader owns `descriptor`; the test keeps its number to see that it gets closed.
  std::unique_ptr<DescriptorReader> makeReader(int descriptor, std::int64_t bufferSize = 65536) {
    return std::make_unique<DescriptorReader>(
        platform::posix::UniqueFd(descriptor), bufferSize, asio::make_strand(context.get_executor()),
        [deliveries = deliveries](Bytes chunk) { return deliver(deliveries, std::move(chunk)); },
        [deliveries = deliveries] { return finish(deliveries); });
  }
  void closeWriter() {
    ::close(writeEnd);
    writeEnd = -1;
  }
  void runUntil(const std::function<bool()>& condition) {
    context.restart();
    while (!condition()) ASSERT_NE(context.run_one(), 0u);
  }

  asio::io_context context;
  std::shared_ptr<Deliveries> deliveries = std::make_shared<Deliveries>();
  int readEnd = -1;
  int writeEnd = -1;
};

TEST_F(DescriptorReaderTest, EndOfFileBeforeAnyDataEndsOnce) {
  auto reader = makeReader(readEnd);
  closeWriter();
  reader->resume();
  runUntil([&] { return deliveries->ends == 1; });
  drain(context);
  EXPECT_EQ(deliveries->chunks, 0);
  EXPECT_EQ(deliveries->ends, 1);
  EXPECT_FALSE(isOpen(readEnd));
}

TEST_F(DescriptorReaderTest, AShortReadIsHandedOnWithoutTheBuffersCapacity) {
  // A prompt kept in a scrollback for the life of an idle session holds its two bytes, not the 64 KiB
  // it was read with; a full read keeps its buffer.
  auto reader = makeReader(readEnd);
  reader->resume();
  writeText(writeEnd, "$ ");
  runUntil([&] { return deliveries->chunks == 1; });
  const std::string full(65536, 'x');
  writeText(writeEnd, full);
  runUntil([&] { return deliveries->text.size() == 2 + full.size(); });
  ASSERT_GE(deliveries->capacities.size(), 2U);
  EXPECT_LT(deliveries->capacities.front(), 64U);
  EXPECT_EQ(deliveries->capacities.back(), 65536U);
}

TEST_F(DescriptorReaderTest, AReaderWaitingForMoreHoldsNoReadBuffer) {
  // Twenty idle sessions, each after its prompt, would otherwise keep 64 KiB each of buffer.
  constexpr int readers = 20;
  const auto heapInUse = [] { return ::mallinfo2().uordblks; };
  std::vector<int> writers;
  std::vector<std::unique_ptr<DescriptorReader>> waiting;
  const std::size_t before = heapInUse();
  for (int index = 0; index < readers; ++index) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    writers.push_back(ends[1]);
    waiting.push_back(makeReader(ends[0]));
    waiting.back()->resume();
    writeText(ends[1], "$ ");
  }
  runUntil([&] { return deliveries->chunks == readers; });
  drain(context);
  EXPECT_LT(heapInUse() - before, std::size_t{readers} * 16384);
  for (int writer : writers) ::close(writer);
}

TEST_F(DescriptorReaderTest, OneDeliveryAtATimeInReadOrder) {
  deliveries->gate = std::make_shared<OutputEndLatch>(1);
  auto reader = makeReader(readEnd, 4);
  reader->resume();
  writeText(writeEnd, "abcdefghij");
  runUntil([&] { return deliveries->running == 1; });
  drain(context);
  EXPECT_EQ(deliveries->mostRunning, 1) << "nothing more is read while a chunk is being delivered";
  deliveries->gate->markEnded();
  closeWriter();
  runUntil([&] { return deliveries->ends == 1; });
  EXPECT_EQ(deliveries->text, "abcdefghij");
  EXPECT_EQ(deliveries->chunks, 3);
  EXPECT_EQ(deliveries->mostRunning, 1);
}

TEST_F(DescriptorReaderTest, StopDuringADeliveryLetsItFinishAndNeverEnds) {
  deliveries->gate = std::make_shared<OutputEndLatch>(1);
  auto reader = makeReader(readEnd);
  reader->resume();
  writeText(writeEnd, "first");
  runUntil([&] { return deliveries->running == 1; });
  reader->stop();
  reader->stop();
  writeText(writeEnd, "second");
  closeWriter();
  deliveries->gate->markEnded();
  runUntil([&] { return deliveries->chunks == 1; });
  drain(context);
  EXPECT_EQ(deliveries->text, "first");
  EXPECT_EQ(deliveries->ends, 0);
  EXPECT_FALSE(isOpen(readEnd));
}

TEST_F(DescriptorReaderTest, StopAfterDeliveryWaitsForTheRunningAction) {
  deliveries->gate = std::make_shared<OutputEndLatch>(1);
  auto reader = makeReader(readEnd);
  reader->resume();
  writeText(writeEnd, "held");
  runUntil([&] { return deliveries->running == 1; });
  auto stopped = concurrency::testing::start(context, reader->stopAfterDelivery());
  drain(context);
  EXPECT_FALSE(stopped->done()) << "the chunk action has not returned yet";
  deliveries->gate->markEnded();
  runUntil([&] { return stopped->done(); });
  EXPECT_EQ(deliveries->text, "held");
  EXPECT_EQ(deliveries->ends, 0);
  EXPECT_FALSE(isOpen(readEnd));
}

TEST_F(DescriptorReaderTest, StopAfterDeliveryAfterTheEndReturnsAtOnce) {
  auto reader = makeReader(readEnd);
  reader->resume();
  writeText(writeEnd, "all");
  closeWriter();
  runUntil([&] { return deliveries->ends == 1; });
  runToEnd(context, reader->stopAfterDelivery());
  EXPECT_EQ(deliveries->text, "all");
}

TEST_F(DescriptorReaderTest, PseudoTerminalMasterEndsWithItsOtherSide) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  auto reader = makeReader(master);
  reader->resume();
  writeText(terminal, "typed");
  ::close(terminal);
  // Reading a master whose other side is closed fails with EIO: that is its end.
  runUntil([&] { return deliveries->ends == 1; });
  EXPECT_NE(deliveries->text.find("typed"), std::string::npos);
  drain(context);
  EXPECT_EQ(deliveries->ends, 1);
}

TEST(OutputEndLatch, OpensOnceBothStreamsEnded) {
  asio::io_context context;
  OutputEndLatch latch;
  auto waiting = concurrency::testing::start(context, latch.wait());
  latch.markEnded();
  drain(context);
  EXPECT_FALSE(waiting->done());
  latch.markEnded();
  drain(context);
  EXPECT_TRUE(waiting->done());
  latch.markEnded();
  runToEnd(context, latch.wait());
}

}  // namespace
}  // namespace qv::childprocess
