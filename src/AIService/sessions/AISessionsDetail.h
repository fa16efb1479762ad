// What the parts of the session registry share: the blocking hand-off and the registry's log.
#pragma once

#include <type_traits>

#include "AIService/AISessions.h"
#include "platform/logging/Logger.h"

namespace qv::ai {

const platform::Logger& registryLog();

// Runs a blocking step on the registry's blocking executor, or inline without one.
template <class Step>
concurrency::Async<std::invoke_result_t<Step&>> AISessions::offload(Step step) {
  using Result = std::invoke_result_t<Step&>;
  if (!setup_.blocking) co_return step();
  auto outcome = co_await setup_.blocking->run(std::move(step));
  if constexpr (std::is_void_v<Result>) {
    co_return;
  } else {
    // Nothing cancels these runs, so a result is always there.
    co_return std::move(*outcome);
  }
}

}  // namespace qv::ai
