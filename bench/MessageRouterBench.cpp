// Costs of the message router: one request answered at once, and many requests in flight answered in turn.
#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <cstdint>
#include <memory>
#include <vector>

#include "WireProtocol/MessageRouter.h"

namespace qv::wire {
namespace {

using qv::concurrency::Async;

// Takes every frame and forgets it; the benchmark answers requests itself.
class DiscardingSink final : public FrameSink {
 public:
  Async<std::expected<void, qv::ErrorInfo>> send(Frame) override { co_return std::expected<void, qv::ErrorInfo>(); }
};

// Answers each request as the router hands it over, through the router's own receive().
class EchoSink final : public FrameSink {
 public:
  Async<std::expected<void, qv::ErrorInfo>> send(Frame frame) override {
    if (auto target = router.lock(); target && frame.header.kind == MessageKind::request)
      target->receive(Frame::make(MessageKind::response, FrameFlags(), frame.header.requestID, frame.header.messageType,
                                  std::move(frame.payload)));
    co_return std::expected<void, qv::ErrorInfo>();
  }
  std::weak_ptr<MessageRouter> router;
};

void BM_RouterRequestRoundTrip(benchmark::State& state) {
  asio::io_context context;
  auto sink = std::make_shared<EchoSink>();
  auto router = MessageRouter::make(context.get_executor(), sink, 64);
  sink->router = router;
  auto loop = [&state, router]() -> Async<void> {
    for (auto _ : state) {
      qv::Bytes payload{1, 2, 3};
      auto result = co_await router->request(MessageType::latencyEcho, FrameFlags(), payload);
      benchmark::DoNotOptimize(result);
    }
  };
  asio::co_spawn(context, std::move(loop), [](std::exception_ptr failure) {
    if (failure) std::rethrow_exception(failure);
  });
  context.run();
}
BENCHMARK(BM_RouterRequestRoundTrip);

// `range(0)` requests wait at once, each with its own deadline, and are then answered one by one.
void BM_RouterManyRequestsInFlight(benchmark::State& state) {
  const auto inFlight = static_cast<std::uint64_t>(state.range(0));
  for (auto _ : state) {
    asio::io_context context;
    auto router = MessageRouter::make(context.get_executor(), std::make_shared<DiscardingSink>(), 64);
    std::int64_t answered = 0;
    for (std::uint64_t i = 0; i < inFlight; ++i) {
      asio::co_spawn(context, router->request(MessageType::latencyEcho, FrameFlags(), qv::Bytes()),
                     [&answered](std::exception_ptr, std::expected<Frame, MessageRouterFailure> result) {
                       if (result) ++answered;
                     });
    }
    context.poll();
    for (std::uint64_t id = 1; id <= inFlight; ++id)
      router->receive(Frame::make(MessageKind::response, FrameFlags(), id, MessageType::latencyEcho, qv::Bytes()));
    context.restart();
    context.poll();
    if (answered != static_cast<std::int64_t>(inFlight)) state.SkipWithError("not every request was answered");
    router->close();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RouterManyRequestsInFlight)->Arg(1000);

}  // namespace
}  // namespace qv::wire
