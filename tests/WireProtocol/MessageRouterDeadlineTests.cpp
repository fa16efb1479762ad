// The router's one timer: deadlines end requests in time order, and nothing stays set once nothing waits.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "support/Harness.h"
#include "WireProtocol/MessageRouter.h"

namespace qv::wire {
namespace {

using namespace std::chrono_literals;
using qv::concurrency::Async;
using qv::concurrency::testing::drain;

class CountingSink final : public FrameSink {
 public:
  Async<std::expected<void, qv::ErrorInfo>> send(Frame) override {
    ++sent;
    co_return std::expected<void, qv::ErrorInfo>();
  }
  int sent = 0;
};

// Three requests made in one order with deadlines in another; `lateTimer` keeps the io thread away until
// every deadline has passed, so that all three expire at one wake-up, as on a busy machine. The deadlines
// lie far enough apart that the moments the requests were registered cannot reorder them.
void expectDeadlineOrder(bool lateTimer) {
  asio::io_context context;
  auto sink = std::make_shared<CountingSink>();
  auto router = MessageRouter::make(context.get_executor(), sink, 64);
  std::vector<std::uint64_t> timedOut;
  std::uint64_t id = 0;
  for (const qv::Duration deadline : {900ms, 300ms, 600ms}) {
    auto call = [router, deadline, &timedOut, id = ++id]() -> Async<void> {
      auto result = co_await router->request(MessageType::listWorkspaces, FrameFlags(), qv::Bytes(), deadline);
      if (!result && qv::is<MessageRouterFailureCase::timedOut>(result.error())) timedOut.push_back(id);
    };
    asio::co_spawn(context, std::move(call), [](std::exception_ptr failure) {
      if (failure) std::rethrow_exception(failure);
    });
  }
  if (lateTimer) {
    while (sink->sent < 3) ASSERT_GT(drain(context), 0u);
    std::this_thread::sleep_for(1s);
  }
  context.restart();
  context.run();
  EXPECT_EQ(timedOut, (std::vector<std::uint64_t>{2, 3, 1})) << (lateTimer ? "with a late timer" : "on time");
}

TEST(MessageRouterDeadlines, RequestsTimeOutInDeadlineOrderWhateverOrderTheyWereMadeIn) {
  expectDeadlineOrder(false);
  expectDeadlineOrder(true);
}

TEST(MessageRouterDeadlines, AnsweredRequestsLeaveNoTimerRunning) {
  asio::io_context context;
  auto router = MessageRouter::make(context.get_executor(), std::make_shared<CountingSink>(), 64);
  int answered = 0;
  for (int i = 0; i < 3; ++i) {
    asio::co_spawn(context, router->request(MessageType::listWorkspaces, FrameFlags(), qv::Bytes()),
                   [&answered](std::exception_ptr, std::expected<Frame, MessageRouterFailure> result) {
                     if (result) ++answered;
                   });
  }
  drain(context);
  for (std::uint64_t id = 1; id <= 3; ++id)
    router->receive(Frame::make(MessageKind::response, FrameFlags(), id, MessageType::listWorkspaces, qv::Bytes()));
  // With the fifteen-second deadlines still set, the context would have work left and keep running.
  context.restart();
  context.run_for(5s);
  EXPECT_TRUE(context.stopped());
  EXPECT_EQ(answered, 3);
}

}  // namespace
}  // namespace qv::wire
