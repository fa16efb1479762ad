// Turns of git writes per repository and the completed-token memory of each device.
#include "AgentCore/git/GitWriteGate.h"

#include <algorithm>

namespace qv::agent {

GitWriteGate::Turn::Turn(std::shared_ptr<GitWriteGate> gate, std::string repository)
    : gate_(std::move(gate)), repository_(std::move(repository)) {}

GitWriteGate::Turn& GitWriteGate::Turn::operator=(Turn&& other) noexcept {
  if (this != &other) {
    release();
    gate_ = std::move(other.gate_);
    repository_ = std::move(other.repository_);
  }
  return *this;
}

GitWriteGate::Turn::~Turn() {
  release();
}

void GitWriteGate::Turn::release() {
  if (auto gate = std::exchange(gate_, nullptr)) gate->leave(repository_);
}

std::shared_ptr<GitWriteGate> GitWriteGate::make() {
  return std::make_shared<GitWriteGate>();
}

concurrency::Async<GitWriteGate::Turn> GitWriteGate::enter(std::string repository) {
  auto self = shared_from_this();
  {
    std::lock_guard lock(mutex_);
    auto [entry, fresh] = busy_.try_emplace(repository);
    if (fresh) co_return Turn(self, std::move(repository));
  }
  // The turn is handed over by the write before: the queue's entry stays while waiters remain.
  auto executor = co_await asio::this_coro::executor;
  auto park = [self, repository](concurrency::Waiter<void> waiter) {
    std::lock_guard lock(self->mutex_);
    auto entry = self->busy_.find(repository);
    if (entry == self->busy_.end()) {
      // The running write ended between the look and the park.
      self->busy_.try_emplace(repository);
      waiter.resume();
      return;
    }
    entry->second.push_back(std::move(waiter));
  };
  co_await concurrency::suspend<void>(executor, std::move(park));
  co_return Turn(self, std::move(repository));
}

void GitWriteGate::leave(const std::string& repository) {
  concurrency::Waiter<void> next;
  {
    std::lock_guard lock(mutex_);
    auto entry = busy_.find(repository);
    if (entry == busy_.end()) return;
    if (entry->second.empty()) {
      busy_.erase(entry);
      return;
    }
    next = std::move(entry->second.front());
    entry->second.pop_front();
  }
  next.resume();
}

bool GitWriteGate::isCompleted(const TokenKey& key) const {
  if (key.token.empty()) return false;
  std::lock_guard lock(mutex_);
  auto device = completed_.find(key.device.rawValue);
  if (device == completed_.end()) return false;
  return device->second.contains({key.type.rawValue, key.repository, key.token});
}

void GitWriteGate::remember(const TokenKey& key) {
  if (key.token.empty()) return;
  std::lock_guard lock(mutex_);
  auto& tokens = completed_[key.device.rawValue];
  tokens[{key.type.rawValue, key.repository, key.token}] = ++recorded_;
  while (tokens.size() > tokensPerDevice) {
    auto oldest = std::ranges::min_element(tokens, {}, [](const auto& entry) { return entry.second; });
    tokens.erase(oldest);
  }
}

}  // namespace qv::agent
