// Holds a storage's load until the test lets it go, to show what callers do meanwhile.
#pragma once

#include <optional>

#include "Concurrency/Async.h"

namespace qv::notifications::testing {

struct LoadGate {
  bool hold = false;
  std::optional<concurrency::Waiter<void>> held;

  concurrency::Async<void> pass() {
    if (!hold) co_return;
    auto executor = co_await asio::this_coro::executor;
    auto park = [this](concurrency::Waiter<void> waiter) { held.emplace(std::move(waiter)); };
    co_await concurrency::suspend<void>(executor, std::move(park));
  }
};

}  // namespace qv::notifications::testing
