// The subscriber table of managed-process changes.
#include "AgentCore/processes/ManagedChangeBroadcaster.h"

#include <vector>

namespace qv::agent {

ManagedChangeBroadcaster::ChangeStream ManagedChangeBroadcaster::subscribe() {
  auto [stream, continuation] = ChangeStream::makeStream();
  const auto key = Uuid::random();
  {
    std::lock_guard lock(mutex_);
    subscribers_.emplace(key, continuation);
  }
  continuation.onTermination([weak = weak_from_this(), key](concurrency::StreamTermination) {
    if (auto self = weak.lock()) self->unsubscribe(key);
  });
  return std::move(stream);
}

void ManagedChangeBroadcaster::send(const contracts::ManagedProcessChange& change) {
  std::vector<ChangeStream::Continuation> receivers;
  {
    std::lock_guard lock(mutex_);
    receivers.reserve(subscribers_.size());
    for (const auto& [key, continuation] : subscribers_) receivers.push_back(continuation);
  }
  for (const auto& continuation : receivers) continuation.yield(change);
}

std::int64_t ManagedChangeBroadcaster::subscriberCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::int64_t>(subscribers_.size());
}

void ManagedChangeBroadcaster::unsubscribe(const Uuid& key) {
  std::lock_guard lock(mutex_);
  subscribers_.erase(key);
}

}  // namespace qv::agent
