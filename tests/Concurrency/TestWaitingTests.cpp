// The helpers tests wait with: results without a default constructor, exceptions passed on, and an
// operation that outlives the test's patience.
#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "Concurrency/Async.h"
#include "support/Awaiting.h"
#include "support/ContextThreads.h"
#include "support/Harness.h"

namespace qv::concurrency {
namespace {

using namespace std::chrono_literals;

struct Named {
  explicit Named(std::string text) : text(std::move(text)) {}
  std::string text;
};

Async<Named> named(std::string text) { co_return Named(std::move(text)); }

Async<int> failing() {
  throw std::runtime_error("refused");
  co_return 0;
}

Async<std::string> late(std::chrono::milliseconds pause, std::shared_ptr<std::atomic<bool>> finished) {
  asio::steady_timer timer(co_await asio::this_coro::executor, pause);
  co_await timer.async_wait(asio::use_awaitable);
  finished->store(true);
  co_return std::string(1000, 'x');
}

TEST(TestWaiting, AwaitingGivesTheResultOrTheExceptionAndSurvivesAnOperationThatEndsLate) {
  qv::testing::ContextThreads threads(2);
  const Executor executor = threads.context().get_executor();
  EXPECT_EQ(qv::testing::awaitOn(executor, named("kept")).text, "kept");
  EXPECT_THROW(qv::testing::awaitOn(executor, failing()), std::runtime_error);

  auto finished = std::make_shared<std::atomic<bool>>(false);
  try {
    qv::testing::awaitOn(executor, late(200ms, finished), 10ms, "gave up");
    ADD_FAILURE() << "the wait ended before its operation";
  } catch (const std::runtime_error& failure) {
    EXPECT_STREQ(failure.what(), "gave up");
  }
  // The result lands after the wait gave up, in storage the operation shares.
  for (int tries = 0; tries < 500 && !finished->load(); ++tries) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(finished->load());
}

TEST(TestWaiting, AStartedOperationKeepsItsResultOrHandsItsExceptionToWhoeverRunsTheContext) {
  asio::io_context context;
  auto started = testing::start(context, named("held"));
  EXPECT_FALSE(started->done());
  testing::drain(context);
  ASSERT_TRUE(started->done());
  EXPECT_EQ(started->value().text, "held");

  auto body = [text = std::string("from a function object")]() -> Async<Named> { co_return Named(text); };
  auto fromBody = testing::Started<Named>::on(context, body);
  testing::drain(context);
  ASSERT_TRUE(fromBody->done());
  EXPECT_EQ(fromBody->take().text, "from a function object");

  auto refused = testing::start(context, failing());
  EXPECT_THROW(testing::drain(context), std::runtime_error);
  EXPECT_FALSE(refused->done());
}

}  // namespace
}  // namespace qv::concurrency
