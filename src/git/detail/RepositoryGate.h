// Lets one exchange with a remote run per repository at a time; the others wait without holding a slot.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "Concurrency/Actor.h"
#include "Concurrency/Async.h"

namespace qv::git::detail {

class RepositoryGate final : public concurrency::Actor, public std::enable_shared_from_this<RepositoryGate> {
 public:
  static std::shared_ptr<RepositoryGate> make(const concurrency::Executor& executor);
  RepositoryGate(concurrency::Badge<RepositoryGate>, const concurrency::Executor& executor);

  // True once the repository is this caller's; false when `token` stopped first. Callers are let in
  // in the order they asked.
  concurrency::Async<bool> enter(std::string repository, concurrency::CancelToken token);
  // Hands the repository to the next waiter, if any.
  void leave(std::string repository);

 private:
  concurrency::Async<bool> entering(std::string repository, concurrency::CancelToken token);
  void leaving(std::string repository);
  void cancelWaiter(std::string repository, std::uint64_t waiter);

  std::set<std::string> busy_;
  std::map<std::string, std::map<std::uint64_t, concurrency::Waiter<bool>>> waiting_;
  std::uint64_t nextWaiterID_ = 0;
};

}  // namespace qv::git::detail
