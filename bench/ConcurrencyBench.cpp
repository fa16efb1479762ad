// Costs of the async base: blocking-executor round trips, hand-overs through bounded and async streams.
#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <memory>

#include "Concurrency/AsyncStream.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "Concurrency/BoundedStream.h"

namespace qv::concurrency {
namespace {

// Runs one coroutine holding the benchmark loop on a single-threaded context until it ends.
template <class Loop>
void runLoop(asio::io_context& context, Loop loop) {
  asio::co_spawn(context, std::move(loop), [](std::exception_ptr failure) {
    if (failure) std::rethrow_exception(failure);
  });
  context.run();
}

void BM_BlockingExecutorRoundTrip(benchmark::State& state) {
  asio::io_context context;
  auto executor = BlockingIOExecutor::make(context.get_executor(), "quorvantel.bench", 2);
  auto loop = [&state, executor]() -> Async<void> {
    auto closure = [] { return 1; };
    for (auto _ : state) {
      auto result = co_await executor->run(closure);
      benchmark::DoNotOptimize(result);
    }
  };
  runLoop(context, loop);
}
BENCHMARK(BM_BlockingExecutorRoundTrip);

void BM_BoundedStreamSendThenNext(benchmark::State& state) {
  asio::io_context context;
  auto stream = BoundedStream<int>::make(context.get_executor(), 64, BoundedStream<int>::OverflowPolicy::suspendProducer);
  auto loop = [&state, stream]() -> Async<void> {
    for (auto _ : state) {
      co_await stream->send(1);
      auto value = co_await stream->next();
      benchmark::DoNotOptimize(value);
    }
  };
  runLoop(context, loop);
}
BENCHMARK(BM_BoundedStreamSendThenNext);

void BM_AsyncStreamYieldThenNext(benchmark::State& state) {
  asio::io_context context;
  auto [stream, continuation] = AsyncStream<int>::makeStream();
  auto loop = [&state, &stream, continuation]() -> Async<void> {
    for (auto _ : state) {
      continuation.yield(1);
      auto value = co_await stream.next();
      benchmark::DoNotOptimize(value);
    }
  };
  runLoop(context, loop);
}
BENCHMARK(BM_AsyncStreamYieldThenNext);

}  // namespace
}  // namespace qv::concurrency
