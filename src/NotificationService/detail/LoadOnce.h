// A first load that runs once and that every later caller waits for; used on its owner's strand only.
#pragma once

#include <vector>

#include "Concurrency/Async.h"

namespace qv::notifications::detail {

class LoadOnce {
 public:
  // True for the one caller that must load now and then call finish(); every other caller gets false
  // once the load is over (at once when it already is).
  concurrency::Async<bool> begin();
  void finish();

 private:
  enum class State { notStarted, reading, done };
  State state_ = State::notStarted;
  std::vector<concurrency::Waiter<void>> waiters_;
};

}  // namespace qv::notifications::detail
