// The resize coalescer's leading and trailing edges, per session.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <thread>

#include "TerminalService/ResizeCoalescer.h"
#include "support/Harness.h"

namespace qv::terminal {
namespace {

using concurrency::Async;
using concurrency::testing::runToEnd;
using domain::TerminalSize;

class ResizeCoalescerTest : public ::testing::Test {
 protected:
  ResizeCoalescer::Apply recorder(std::vector<TerminalSize>& into) {
    return [&into](TerminalSize size) -> Async<void> {
      into.push_back(size);
      co_return;
    };
  }
  void request(TerminalSize size, domain::TerminalSessionID session, std::vector<TerminalSize>& into) {
    runToEnd(context, coalescer->request(size, session, recorder(into)));
  }
  void waitPastInterval() {
    context.restart();
    context.run_for(interval * 3);
  }

  static constexpr std::chrono::milliseconds interval{100};
  asio::io_context context;
  std::shared_ptr<ResizeCoalescer> coalescer =
      concurrency::makeActor<ResizeCoalescer>(context.get_executor(), std::chrono::steady_clock::duration(interval));
  domain::TerminalSessionID one{qv::Uuid::random()};
  domain::TerminalSessionID two{qv::Uuid::random()};
};

TEST_F(ResizeCoalescerTest, AppliesTheFirstAtOnceAndTheLastAfterTheInterval) {
  std::vector<TerminalSize> applied;
  request({80, 24}, one, applied);
  request({81, 24}, one, applied);
  request({82, 24}, one, applied);
  EXPECT_EQ(applied, (std::vector<TerminalSize>{{80, 24}}));
  waitPastInterval();
  EXPECT_EQ(applied, (std::vector<TerminalSize>{{80, 24}, {82, 24}}));
  EXPECT_EQ(runToEnd(context, coalescer->appliedCount()), 2);
  // Right after the trailing application a request waits again; one an interval later goes at once.
  request({85, 24}, one, applied);
  EXPECT_EQ(applied.size(), 2U);
  waitPastInterval();
  EXPECT_EQ(applied.back(), (TerminalSize{85, 24}));
  std::this_thread::sleep_for(interval);
  request({90, 30}, one, applied);
  EXPECT_EQ(applied.back(), (TerminalSize{90, 30}));
}

TEST_F(ResizeCoalescerTest, ForgettingDropsThePendingSizeAndSessionsAreIndependent) {
  std::vector<TerminalSize> first;
  std::vector<TerminalSize> second;
  request({80, 24}, one, first);
  request({100, 40}, two, second);
  EXPECT_EQ(second.size(), 1U);
  request({81, 24}, one, first);
  coalescer->forget(one);
  waitPastInterval();
  EXPECT_EQ(first, (std::vector<TerminalSize>{{80, 24}}));
  request({82, 24}, one, first);
  EXPECT_EQ(first.back(), (TerminalSize{82, 24}));
}

}  // namespace
}  // namespace qv::terminal
