// The operation limiter: two slots, waiters let in first come first served.
#include "DatabaseService/servers/OperationLimiter.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "support/Harness.h"

namespace qv::databases {
namespace {

using concurrency::testing::drain;
using concurrency::testing::runToEnd;
using concurrency::testing::Started;

TEST(OperationLimiterTest, AdmitsTheCapacityAndLetsWaitersInInTheirOrder) {
  asio::io_context context;
  const auto limiter = OperationLimiter::make(context.get_executor(), 2);
  runToEnd(context, limiter->acquire());
  runToEnd(context, limiter->acquire());
  std::vector<char> admitted;
  std::vector<std::shared_ptr<Started<void>>> waiters;
  for (char name : {'A', 'B', 'C'}) {
    auto waiting = [limiter, name, &admitted]() -> concurrency::Async<void> {
      co_await limiter->acquire();
      admitted.push_back(name);
    };
    waiters.push_back(Started<void>::on(context, std::move(waiting)));
    drain(context);
  }
  EXPECT_TRUE(admitted.empty());
  EXPECT_EQ(runToEnd(context, limiter->waitingCount()), 3);

  limiter->release();
  drain(context);
  limiter->release();
  drain(context);
  EXPECT_EQ(admitted, (std::vector<char>{'A', 'B'}));
  EXPECT_EQ(runToEnd(context, limiter->runningCount()), 2);
  EXPECT_FALSE(waiters[2]->done());

  // With nobody waiting a release frees its slot, and the next caller goes straight in.
  for (int released = 0; released < 3; ++released) limiter->release();
  drain(context);
  EXPECT_EQ(admitted.back(), 'C');
  EXPECT_EQ(runToEnd(context, limiter->runningCount()), 0);
  runToEnd(context, limiter->acquire());
  EXPECT_EQ(runToEnd(context, limiter->runningCount()), 1);
}

}  // namespace
}  // namespace qv::databases
