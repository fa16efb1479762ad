// Slot bookkeeping of the blocking executor and its named pool threads.
#include "Concurrency/BlockingIOExecutor.h"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <algorithm>

#include "Concurrency/ContextGate.h"
#include "platform/posix/SystemCalls.h"

namespace qv::concurrency {

namespace {

// A job runs on a thread of its own while it holds its slot, so a pool never needs more threads than
// slots were ever held at once: they are started, on the strand, as that number grows, not all up front.
void startThreads(std::vector<std::thread>& threads, const std::shared_ptr<asio::thread_pool>& pool,
                  const std::string& label, std::int64_t running) {
  if (static_cast<std::int64_t>(threads.size()) >= running) return;
  const std::string name = BlockingIOExecutor::threadName(label);
  while (static_cast<std::int64_t>(threads.size()) < running) {
    threads.emplace_back([pool, name] {
      (void)platform::posix::nameCurrentThread(name);
      pool->attach();
    });
  }
}

}  // namespace

std::shared_ptr<BlockingIOExecutor> BlockingIOExecutor::make(const Executor& executor, std::string label,
                                                             std::int64_t limit) {
  QV_PRECONDITION(limit >= 1);
  return makeActor<BlockingIOExecutor>(executor, std::move(label), limit);
}

std::shared_ptr<BlockingIOExecutor> BlockingIOExecutor::make(const Executor& executor, std::string label) {
  return make(executor, std::move(label), defaultLimit(platform::posix::onlineProcessorCount().value_or(1)));
}

std::int64_t BlockingIOExecutor::defaultLimit(std::int64_t activeProcessors) {
  return std::max<std::int64_t>(2, activeProcessors - 2);
}

std::string BlockingIOExecutor::threadName(const std::string& label) {
  constexpr std::size_t longest = 15;
  const auto dot = label.rfind('.');
  std::string name = (dot == std::string::npos || dot + 1 == label.size()) ? label : label.substr(dot + 1);
  if (name.size() > longest) {
    std::size_t cut = longest;
    // Never split a UTF-8 sequence: back off over continuation bytes.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  return name;
}

BlockingIOExecutor::BlockingIOExecutor(Badge<BlockingIOExecutor>, const Executor& executor, std::string label, std::int64_t limit)
    : Actor(executor), label_(std::move(label)), limit_(limit), pool_(std::make_shared<asio::thread_pool>(0)) {
  QV_PRECONDITION(limit_ >= 1);
}

BlockingIOExecutor::~BlockingIOExecutor() {
  pool_->stop();
  for (auto& thread : threads_) {
    // A closure may hold the last reference to its own executor; its thread cannot join itself and
    // leaves on its own once the closure returns.
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else {
      thread.join();
    }
  }
}

Async<bool> BlockingIOExecutor::runErased(std::move_only_function<void()> job, CancelToken token) {
  auto body = [self = shared_from_this(), job = std::move(job), token = std::move(token)]() mutable -> Async<bool> {
    const bool granted = co_await self->acquireSlot(token);
    if (!granted) co_return false;
    const Thrown thrown = co_await self->perform(job);
    self->releaseSlot();
    if (thrown.exception) std::rethrow_exception(thrown.exception);
    co_return true;
  };
  return isolated(std::move(body));
}

Async<BlockingIOExecutor::Thrown> BlockingIOExecutor::perform(std::move_only_function<void()>& job) {
  auto executor = co_await asio::this_coro::executor;
  // The job may outlast the event loop of its caller (a stop that does not wait for it, a test's loop
  // torn down): its result then goes nowhere instead of into a loop that no longer exists.
  auto park = [this, &job, &executor](Waiter<Thrown> parked) {
    auto waiter = GatedWaiter<Thrown>::make(executor, std::move(parked));
    submit([job = std::move(job), waiter = std::move(waiter)]() mutable {
      Thrown thrown;
      try {
        job();
      } catch (...) {
        thrown.exception = std::current_exception();
      }
      // What the closure holds is let go here, before the caller goes on: a caller that then tears down
      // its actors and their context must not find the last reference to one of them on this thread.
      job = nullptr;
      waiter->resume(std::move(thrown));
    });
  };
  Thrown thrown = co_await suspend<Thrown>(executor, std::move(park));
  co_return thrown;
}

void BlockingIOExecutor::submit(std::move_only_function<void()> job) {
  asio::post(pool_->get_executor(), std::move(job));
}

Async<bool> BlockingIOExecutor::acquireSlot(CancelToken token) {
  if (token.stop_requested()) co_return false;
  if (running_ < limit_) {
    startThreads(threads_, pool_, label_, ++running_);
    co_return true;
  }
  const std::uint64_t waiter = nextWaiterID_++;
  // Runs on the cancelling thread (at once if the token is already stopped): it only queues the removal.
  std::stop_callback onStop(token, [weak = weak_from_this(), waiter] {
    if (auto self = weak.lock()) self->enqueue([self, waiter] { self->cancelWaiter(waiter); });
  });
  auto executor = co_await asio::this_coro::executor;
  auto park = [this, waiter](Waiter<bool> parked) {
    if (running_ < limit_) {
      startThreads(threads_, pool_, label_, ++running_);
      parked.resume(true);
      return;
    }
    waiting_.emplace(waiter, std::move(parked));
  };
  const bool granted = co_await suspend<bool>(executor, std::move(park));
  co_return granted;
}

void BlockingIOExecutor::releaseSlot() {
  if (waiting_.empty()) {
    --running_;
    return;
  }
  auto first = waiting_.begin();
  Waiter<bool> next = std::move(first->second);
  waiting_.erase(first);
  next.resume(true);  // the slot passes straight on; `running_` stays
}

void BlockingIOExecutor::cancelWaiter(std::uint64_t waiter) {
  auto found = waiting_.find(waiter);
  if (found == waiting_.end()) return;  // already granted
  Waiter<bool> parked = std::move(found->second);
  waiting_.erase(found);
  parked.resume(false);
}

Async<std::int64_t> BlockingIOExecutor::runningCount() { return onStrand(&BlockingIOExecutor::runningOnStrand); }

Async<std::int64_t> BlockingIOExecutor::waitingCount() { return onStrand(&BlockingIOExecutor::waitingOnStrand); }

}  // namespace qv::concurrency
