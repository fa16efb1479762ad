// QV_CO_TRY and QV_CO_TRY_VOID: the first failure ends a coroutine, later steps never run.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "Concurrency/Async.h"
#include "support/Harness.h"

namespace qv::concurrency {
namespace {

using testing::runToEnd;
using Steps = std::vector<std::string>;

Async<std::expected<std::unique_ptr<int>, std::string>> produce(Steps& steps, int value) {
  steps.push_back("produce " + std::to_string(value));
  if (value < 0) co_return std::unexpected("negative");
  co_return std::make_unique<int>(value);
}

Async<std::expected<void, std::string>> check(Steps& steps, int value) {
  steps.push_back("check " + std::to_string(value));
  if (value > 10) co_return std::unexpected("too large");
  co_return std::expected<void, std::string>{};
}

// Two values, each awaited and unwrapped, then checked: the sum, or the first failure.
Async<std::expected<int, std::string>> sum(Steps& steps, int first, int second) {
  QV_CO_TRY(auto a, co_await produce(steps, first));
  QV_CO_TRY(std::unique_ptr<int> b, co_await produce(steps, second));
  QV_CO_TRY_VOID(co_await check(steps, *a + *b));
  co_return *a + *b;
}

TEST(CoroutineTry, TheFirstFailureIsReturnedAndLaterStepsNeverRun) {
  struct Case {
    int first;
    int second;
    std::expected<int, std::string> result;
    Steps steps;
  };
  const Case cases[] = {
      {2, 3, 5, {"produce 2", "produce 3", "check 5"}},
      {-1, 3, std::unexpected("negative"), {"produce -1"}},
      {2, -3, std::unexpected("negative"), {"produce 2", "produce -3"}},
      {6, 7, std::unexpected("too large"), {"produce 6", "produce 7", "check 13"}},
  };
  for (const auto& testCase : cases) {
    asio::io_context context;
    Steps steps;
    EXPECT_EQ(runToEnd(context, sum(steps, testCase.first, testCase.second)), testCase.result);
    EXPECT_EQ(steps, testCase.steps);
  }
}

}  // namespace
}  // namespace qv::concurrency
