// The per-repository turn-taking of exchanges, kept on the gate's strand.
#include "git/detail/RepositoryGate.h"

namespace qv::git::detail {

using concurrency::Async;
using concurrency::CancelToken;
using concurrency::Waiter;

std::shared_ptr<RepositoryGate> RepositoryGate::make(const concurrency::Executor& executor) {
  return concurrency::makeActor<RepositoryGate>(executor);
}

RepositoryGate::RepositoryGate(concurrency::Badge<RepositoryGate>, const concurrency::Executor& executor)
    : Actor(executor) {}

Async<bool> RepositoryGate::enter(std::string repository, CancelToken token) {
  return onStrand(&RepositoryGate::entering, std::move(repository), std::move(token));
}

void RepositoryGate::leave(std::string repository) { enqueueOnStrand(&RepositoryGate::leaving, std::move(repository)); }

Async<bool> RepositoryGate::entering(std::string repository, CancelToken token) {
  if (token.stop_requested()) co_return false;
  if (busy_.insert(repository).second) co_return true;
  const std::uint64_t waiter = nextWaiterID_++;
  // Runs on the cancelling thread (at once if the token is already stopped): it only queues the removal.
  std::stop_callback onStop(token, [weak = weak_from_this(), repository, waiter] {
    if (auto self = weak.lock()) self->enqueueOnStrand(&RepositoryGate::cancelWaiter, repository, waiter);
  });
  auto executor = co_await asio::this_coro::executor;
  auto park = [self = shared_from_this(), repository, waiter](Waiter<bool> parked) {
    if (self->busy_.insert(repository).second) {
      parked.resume(true);
      return;
    }
    self->waiting_[repository].emplace(waiter, std::move(parked));
  };
  const bool entered = co_await concurrency::suspend<bool>(executor, std::move(park));
  co_return entered;
}

void RepositoryGate::leaving(std::string repository) {
  auto queue = waiting_.find(repository);
  if (queue == waiting_.end() || queue->second.empty()) {
    busy_.erase(repository);
    if (queue != waiting_.end()) waiting_.erase(queue);
    return;
  }
  auto first = queue->second.begin();
  Waiter<bool> next = std::move(first->second);
  queue->second.erase(first);
  if (queue->second.empty()) waiting_.erase(queue);
  next.resume(true);  // the repository passes straight on and stays busy
}

void RepositoryGate::cancelWaiter(std::string repository, std::uint64_t waiter) {
  auto queue = waiting_.find(repository);
  if (queue == waiting_.end()) return;
  auto found = queue->second.find(waiter);
  if (found == queue->second.end()) return;  // already let in
  Waiter<bool> parked = std::move(found->second);
  queue->second.erase(found);
  if (queue->second.empty()) waiting_.erase(queue);
  parked.resume(false);
}

}  // namespace qv::git::detail
