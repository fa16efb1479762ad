// The follower's wake-up: kept signals, time-outs that never wake a later wait, and the file watch.
#include "AIService/records/RecordWakeup.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "AIService/records/RecordFixtures.h"
#include "support/Harness.h"

namespace qv::ai {
namespace {

using concurrency::testing::runToEnd;
using concurrency::testing::start;
using namespace std::chrono_literals;

TEST(RecordWakeup, ASignalBeforeTheWaitEndsItAtOnceAndIsConsumed) {
  asio::io_context context;
  auto wakeup = RecordWakeup::make();
  wakeup->signal();
  wakeup->signal();
  wakeup->signal();
  EXPECT_TRUE(wakeup->isPending());
  EXPECT_TRUE(runToEnd(context, wakeup->wait(1h))) << "woken by a signal";
  EXPECT_FALSE(wakeup->isPending());
  EXPECT_EQ(wakeup->generation(), 0) << "a kept signal ends the wait without parking";
}

TEST(RecordWakeup, AnOldTimeOutNeverWakesALaterWait) {
  asio::io_context context;
  auto wakeup = RecordWakeup::make();
  auto first = start(context, wakeup->wait(1h));
  concurrency::testing::drain(context);
  EXPECT_FALSE(first->done());
  wakeup->signal();
  concurrency::testing::drain(context);
  EXPECT_TRUE(first->done());
  EXPECT_TRUE(first->value());
  EXPECT_FALSE(wakeup->isPending());

  auto second = start(context, wakeup->wait(1h));
  concurrency::testing::drain(context);
  wakeup->expire(1);
  concurrency::testing::drain(context);
  EXPECT_FALSE(second->done()) << "the first wait's time-out";
  wakeup->expire(2);
  concurrency::testing::drain(context);
  EXPECT_TRUE(second->done());
  EXPECT_FALSE(second->value()) << "ended by its time-out";
  // The wait ran out; a signal just after is kept for the next one.
  wakeup->signal();
  EXPECT_TRUE(wakeup->isPending());
  context.stop();
}

TEST(RecordWakeup, AWaitEndsByItsOwnTimeOut) {
  asio::io_context context;
  auto wakeup = RecordWakeup::make();
  EXPECT_FALSE(runToEnd(context, wakeup->wait(10ms)));
  EXPECT_EQ(wakeup->generation(), 1);
}

TEST(RecordWatcher, AWriteToTheRecordSignals) {
  asio::io_context context;
  qv::test::TemporaryFolder folder;
  const auto file = folder.path() / "r.jsonl";
  testing::writeFile(file, "");
  auto wakeup = RecordWakeup::make();
  auto watcher = RecordWatcher::watch(context.get_executor(), file, wakeup);
  ASSERT_TRUE(watcher);
  EXPECT_FALSE(RecordWatcher::watch(context.get_executor(), folder.path() / "missing", wakeup));
  testing::appendFile(file, "line\n");
  // The wait would last an hour unless the watch ends it.
  auto waiting = start(context, wakeup->wait(1h));
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  context.restart();
  while (!waiting->done() && std::chrono::steady_clock::now() < deadline) context.run_one_for(100ms);
  EXPECT_TRUE(waiting->done());
  watcher->cancel();
  context.stop();
}

}  // namespace
}  // namespace qv::ai
