// Watched lists in virtual time: one pump for all watchers, intervals, filtering, failures, the loop's life.
#include "processes/ProcessObserver.h"

#include <gtest/gtest.h>

#include "../support/Harness.h"
#include "processes/ScriptedTable.h"

namespace qv::processes {
namespace {

using namespace std::chrono_literals;
using platform::RawProcess;
using testing::epoch;
using testing::owner;
using Stream = ProcessObserver::SnapshotStream;

// Sleeps that end when the test says so; the monotonic clock moves with them.
struct ManualSleeps {
  std::optional<concurrency::Waiter<bool>> parked;
  std::optional<std::stop_callback<std::function<void()>>> onStop;
  std::vector<qv::Duration> asked;
  ProcessObserver::Instant now{};

  ProcessObserver::Sleeping sleeping() {
    return [this](qv::Duration span, concurrency::CancelToken token) -> concurrency::Async<bool> {
      asked.push_back(span);
      auto executor = co_await asio::this_coro::executor;
      auto park = [this, &token](concurrency::Waiter<bool> waiter) {
        parked.emplace(std::move(waiter));
        onStop.emplace(token, std::function<void()>([this] { wake(false); }));
      };
      co_return co_await concurrency::suspend<bool>(executor, std::move(park));
    };
  }
  void wake(bool elapsed) {
    if (!parked) return;
    auto waiter = std::move(*parked);
    parked.reset();
    waiter.resume(elapsed);
  }
};

class ProcessObserverTest : public ::testing::Test {
 protected:
  ProcessObserverTest() : table_(std::make_shared<testing::ScriptedTable>()) {
    table_->rows = {RawProcess{7, owner, "node", epoch, 1, 0}, RawProcess{8, 0, "sshd", epoch, 1, 0}};
    auto blocking =
        concurrency::BlockingIOExecutor::make(context_.get_executor(), "quorvantel.blocking-io", 2);
    auto sampler = ProcessSampler::make(context_.get_executor(), table_, blocking, [] { return epoch; });
    observer_ = ProcessObserver::make(context_.get_executor(), sampler, sleeps_.sleeping(),
                                      [this] { return sleeps_.now; });
  }
  ~ProcessObserverTest() override {
    run(observer_->finishAll());
    sleeps_.onStop.reset();
  }

  template <class T>
  T run(concurrency::Async<T> operation) {
    return concurrency::testing::runToEnd(context_, std::move(operation));
  }
  // One pump tick after the clock moved by the sleep it asked for.
  void tick() {
    ASSERT_TRUE(sleeps_.parked);
    sleeps_.now += sleeps_.asked.back();
    sleeps_.wake(true);
    // The sample runs on the blocking pool: wait for the pump to ask for its next sleep.
    for (int turn = 0; turn < 2000 && !sleeps_.parked; ++turn) {
      context_.poll();
      std::this_thread::sleep_for(1ms);
    }
  }
  // How many lists are waiting (0 or 1: a watch keeps only its newest), and the pids of the last.
  std::pair<int, std::vector<std::int32_t>> taken(Stream& stream) {
    int count = 0;
    std::vector<std::int32_t> pids;
    while (auto next = stream.tryNext()) {
      if (!*next || !**next) break;
      ++count;
      pids.clear();
      for (const auto& process : ***next) pids.push_back(process.pid.rawValue);
    }
    return {count, pids};
  }

  asio::io_context context_;
  std::shared_ptr<testing::ScriptedTable> table_;
  ManualSleeps sleeps_;
  std::shared_ptr<ProcessObserver> observer_;
};

TEST_F(ProcessObserverTest, OnePumpServesEachWatcherAtItsInterval) {
  auto fast = run(observer_->subscribe(1s, false));
  auto slow = run(observer_->subscribe(2500ms, true));
  context_.poll();
  EXPECT_EQ(taken(fast).first, 0) << "nothing before the first tick";
  EXPECT_EQ(sleeps_.asked.back(), 1s);

  using Taken = std::pair<int, std::vector<std::int32_t>>;
  tick();
  EXPECT_EQ(taken(fast), (Taken{1, {7}})) << "foreign rows never reach a watcher that did not ask for them";
  EXPECT_EQ(taken(slow), (Taken{1, {7, 8}}));
  tick();
  tick();
  EXPECT_EQ(taken(fast).first, 1) << "a watcher that does not read keeps only the newest list";
  EXPECT_EQ(taken(slow).first, 0);
  tick();
  EXPECT_EQ(taken(slow).first, 1) << "served again once 2.5 s have passed: every third tick";
  EXPECT_EQ(run(observer_->sampleCount()), 4);
}

TEST_F(ProcessObserverTest, TheLoopRunsOnlyWhileSomeoneWatches) {
  EXPECT_FALSE(run(observer_->isPumping()));
  {
    auto stream = run(observer_->subscribe(1s, false));
    EXPECT_TRUE(run(observer_->isPumping()));
  }
  context_.poll();
  EXPECT_EQ(run(observer_->subscriberCount()), 0);
  EXPECT_FALSE(run(observer_->isPumping()));

  auto again = run(observer_->subscribe(1s, false));
  EXPECT_TRUE(run(observer_->isPumping()));
  run(observer_->finishAll());
  auto end = again.tryNext();
  ASSERT_TRUE(end && *end);
  EXPECT_FALSE(**end) << "finished without error";
  EXPECT_FALSE(run(observer_->isPumping()));
}

TEST_F(ProcessObserverTest, AFailedSampleEndsOnlyTheDueWatches) {
  auto fast = run(observer_->subscribe(1s, false));
  auto slow = run(observer_->subscribe(2s, false));
  tick();
  taken(fast);
  taken(slow);
  table_->failing = true;
  tick();
  auto failed = fast.tryNext();
  ASSERT_TRUE(failed);
  EXPECT_EQ(*failed, std::unexpected(domain::ProcessError(domain::ProcessErrorCase::unavailable{})));
  EXPECT_EQ(run(observer_->subscriberCount()), 1);
  table_->failing = false;
  tick();
  EXPECT_EQ(taken(slow).first, 1);
}

}  // namespace
}  // namespace qv::processes
