// The sampler over a scripted table: CPU shares between samples, command-line caching, ownership.
#include "processes/ProcessSampler.h"

#include <gtest/gtest.h>

#include "../support/Harness.h"
#include "processes/ScriptedTable.h"

namespace qv::processes {
namespace {

using namespace std::chrono_literals;
using platform::RawProcess;
using testing::epoch;
using testing::owner;
using testing::ScriptedTable;

class ProcessSamplerTest : public ::testing::Test {
 protected:
  ProcessSamplerTest()
      : table_(std::make_shared<ScriptedTable>()),
        sampler_(ProcessSampler::make(
            context_.get_executor(), table_,
            concurrency::BlockingIOExecutor::make(context_.get_executor(), "quorvantel.blocking-io", 2),
            [this] { return now_; })) {}

  std::vector<domain::ProcessSnapshot> sample(bool includeForeign = true) {
    auto result = concurrency::testing::runToEnd(context_, sampler_->snapshot(includeForeign));
    EXPECT_TRUE(result);
    return result ? *result : std::vector<domain::ProcessSnapshot>{};
  }

  asio::io_context context_;
  qv::Timestamp now_ = epoch + 10s;
  std::shared_ptr<ScriptedTable> table_;
  std::shared_ptr<ProcessSampler> sampler_;
};

TEST_F(ProcessSamplerTest, CpuIsTheLifetimeAverageFirstThenTheIntervalsShare) {
  // Started at the epoch: 2 s of CPU in 10 s of life is 20 %.
  table_->rows = {RawProcess{7, owner, "node", epoch, 4096, 2'000'000'000ULL}};
  auto first = sample();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_DOUBLE_EQ(*first[0].cpuPercent, 20);

  // 3 s of CPU in the next 2 s: 150 %, one core and a half.
  now_ += 2s;
  table_->rows[0].cpuTimeNanoseconds = 5'000'000'000ULL;
  EXPECT_DOUBLE_EQ(*sample()[0].cpuPercent, 150);

  // A lower CPU time gives 0, and so does a clock that did not move.
  now_ += 1s;
  table_->rows[0].cpuTimeNanoseconds = 1'000'000'000ULL;
  EXPECT_DOUBLE_EQ(*sample()[0].cpuPercent, 0);
  table_->rows[0].cpuTimeNanoseconds = 9'000'000'000ULL;
  EXPECT_DOUBLE_EQ(*sample()[0].cpuPercent, 0);

  // The pid reused by a process started 4 s ago with 1 s of CPU: its own lifetime average.
  table_->rows = {RawProcess{7, owner, "python3", now_ - 4s, std::nullopt, 1'000'000'000ULL}};
  auto reused = sample();
  EXPECT_DOUBLE_EQ(*reused[0].cpuPercent, 25);
  EXPECT_EQ(reused[0].residentMemory, std::nullopt);

  table_->rows[0].cpuTimeNanoseconds = std::nullopt;
  EXPECT_EQ(sample()[0].cpuPercent, std::nullopt);
}

TEST_F(ProcessSamplerTest, CommandLinesAreReadOncePerProcessLifetime) {
  table_->rows = {RawProcess{7, owner, "node", epoch, 1, 0}, RawProcess{8, 0, "sshd", epoch, 1, 0}};
  table_->commands = {{7, "node server.js"}};
  auto first = sample();
  EXPECT_EQ(first[0].command, "node server.js");
  EXPECT_EQ(first[1].command, "sshd") << "an unreadable command line shows the short name";
  sample();
  EXPECT_EQ(table_->commandReads[7], 1);

  table_->rows[0].startedAt = epoch + 5s;
  table_->commands[7] = "vite";
  EXPECT_EQ(sample()[0].command, "vite");
  EXPECT_EQ(table_->commandReads[7], 2);
}

TEST_F(ProcessSamplerTest, ForeignRowsAreLeftOutButStillMeasured) {
  table_->rows = {RawProcess{7, owner, "node", epoch, 1, 0},
                  RawProcess{8, 0, "sshd", epoch, 1, 1'000'000'000ULL}};
  auto own = sample(false);
  ASSERT_EQ(own.size(), 1u);
  EXPECT_TRUE(own[0].isOwnedByUser);

  now_ += 1s;
  table_->rows[1].cpuTimeNanoseconds = 1'500'000'000ULL;
  auto all = sample(true);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_FALSE(all[1].isOwnedByUser);
  EXPECT_DOUBLE_EQ(*all[1].cpuPercent, 50) << "measured over the interval since the own-only sample";
}

TEST_F(ProcessSamplerTest, OwnershipAndFailures) {
  table_->rows = {RawProcess{7, owner, "node", epoch, 1, 0}, RawProcess{8, 0, "sshd", epoch, 1, 0}};
  auto owned = [&](std::int32_t pid) {
    return concurrency::testing::runToEnd(context_, sampler_->isOwnedByUser(pid));
  };
  EXPECT_EQ(owned(7), true);
  EXPECT_EQ(owned(8), false);
  EXPECT_EQ(
      owned(9),
      std::unexpected(domain::ProcessError(domain::ProcessErrorCase::processNotFound{domain::ProcessID(9)})));

  table_->failing = true;
  EXPECT_EQ(owned(7), std::unexpected(domain::ProcessError(domain::ProcessErrorCase::unavailable{})));
  auto failed = concurrency::testing::runToEnd(context_, sampler_->snapshot(true));
  EXPECT_EQ(failed, std::unexpected(domain::ProcessError(domain::ProcessErrorCase::unavailable{})));
}

}  // namespace
}  // namespace qv::processes
