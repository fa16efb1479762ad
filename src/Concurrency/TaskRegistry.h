// Keeps track of background tasks per owner, so an owner's tasks can be cancelled and awaited together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Concurrency/Actor.h"
#include "Concurrency/TaskHandle.h"
#include "core/Hash.h"

namespace qv::concurrency {

// One task recorded in a TaskRegistry.
template <class Owner>
struct TaskRegistryHandle {
  Owner owner;
  std::uint64_t id = 0;

  bool operator==(const TaskRegistryHandle&) const = default;
};

}  // namespace qv::concurrency

template <class Owner>
struct std::hash<qv::concurrency::TaskRegistryHandle<Owner>> {
  std::size_t operator()(const qv::concurrency::TaskRegistryHandle<Owner>& handle) const noexcept {
    std::size_t seed = std::hash<Owner>()(handle.owner);
    qv::hashCombine(seed, std::hash<std::uint64_t>()(handle.id));
    return seed;
  }
};

namespace qv::concurrency {

// A task is recorded from spawn() until it ends (it then removes itself) or until cancelAll(of:) takes its
// owner's tables. cancelAll() returns only after every task of that owner that existed when it was called
// has ended; while it waits, the registry serves other calls. Tasks that outlive the registry finish
// without bookkeeping.
template <class Owner>
class TaskRegistry final : public Actor, public std::enable_shared_from_this<TaskRegistry<Owner>> {
 public:
  using Handle = TaskRegistryHandle<Owner>;

  static std::shared_ptr<TaskRegistry> make(const Executor& executor) { return makeActor<TaskRegistry>(executor); }

  TaskRegistry(Badge<TaskRegistry>, const Executor& executor) : Actor(executor) {}

  // Starts `operation(token)` (a coroutine function object) on the general executor and records it.
  template <class Operation>
  Async<Handle> spawn(Owner owner, Operation operation) {
    return this->onStrand(&TaskRegistry::template record<Operation>, std::move(owner), std::move(operation));
  }

  // Cancels the owner's tasks and waits until each has ended.
  Async<void> cancelAll(Owner owner) { return this->onStrand(&TaskRegistry::cancelAllOf, std::move(owner)); }

  // Does the same for every owner recorded now, one owner after another.
  Async<void> cancelAll() { return this->onStrand(&TaskRegistry::cancelEveryOwner); }
  // Requests cancellation of one task without waiting; a handle that is no longer recorded is ignored.
  Async<void> cancel(Handle handle) { return this->onStrand(&TaskRegistry::cancelOne, std::move(handle)); }
  Async<std::int64_t> count(Owner owner) { return this->onStrand(&TaskRegistry::countOf, std::move(owner)); }
  Async<std::int64_t> totalCount() { return this->onStrand(&TaskRegistry::countAll); }
  Async<std::unordered_set<Owner>> owners() { return this->onStrand(&TaskRegistry::recordedOwners); }

 private:
  using Tasks = std::map<std::uint64_t, TaskHandle>;

  // All of these run on the strand.
  Async<void> cancelEveryOwner() {
    std::vector<Owner> owners;
    for (const auto& [owner, tasks] : tasks_) owners.push_back(owner);
    for (const auto& owner : owners) co_await cancelAllOf(owner);
  }

  void cancelOne(const Handle& handle) {
    auto owned = tasks_.find(handle.owner);
    if (owned == tasks_.end()) return;
    auto task = owned->second.find(handle.id);
    if (task != owned->second.end()) task->second.cancel();
  }

  std::int64_t countOf(const Owner& owner) const {
    auto owned = tasks_.find(owner);
    return owned == tasks_.end() ? 0 : static_cast<std::int64_t>(owned->second.size());
  }

  std::int64_t countAll() const {
    std::int64_t total = 0;
    for (const auto& [owner, tasks] : tasks_) total += static_cast<std::int64_t>(tasks.size());
    return total;
  }

  std::unordered_set<Owner> recordedOwners() const {
    std::unordered_set<Owner> owners;
    for (const auto& [owner, tasks] : tasks_) owners.insert(owner);
    return owners;
  }

  // Runs on the strand without suspending, so a task's own removal, queued onto the strand when it ends,
  // always comes after its entry is recorded.
  template <class Operation>
  Handle record(Owner owner, Operation operation) {
    const std::uint64_t id = nextID_++;
    auto task = [operation = std::move(operation), weak = this->weak_from_this(), owner,
                 id](CancelToken token) mutable -> Async<void> {
      co_await operation(std::move(token));
      if (auto self = weak.lock()) {
        self->enqueue([self, owner = std::move(owner), id] { self->remove(owner, id); });
      }
    };
    tasks_[owner].emplace(id, concurrency::spawn(generalExecutor(), std::move(task)));
    return Handle{std::move(owner), id};
  }

  void remove(const Owner& owner, std::uint64_t id) {
    auto owned = tasks_.find(owner);
    if (owned == tasks_.end()) return;
    owned->second.erase(id);
    if (owned->second.empty()) tasks_.erase(owned);
  }

  Async<void> cancelAllOf(Owner owner) {
    auto owned = tasks_.find(owner);
    if (owned == tasks_.end()) co_return;
    Tasks taken = std::move(owned->second);
    tasks_.erase(owned);
    for (const auto& [id, task] : taken) task.cancel();
    for (const auto& [id, task] : taken) co_await task.join();
  }

  std::unordered_map<Owner, Tasks> tasks_;
  std::uint64_t nextID_ = 0;
};

}  // namespace qv::concurrency
