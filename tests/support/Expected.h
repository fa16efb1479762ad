// QV_ASSERT_OK and QV_EXPECT_OK: a std::expected must hold a value; when it does not, the failure
// names the error, and for a coder error the JSON path where it was found.
#pragma once

#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <utility>

namespace qv::test {

template <class Error>
std::string describeError(const Error& error) {
  if constexpr (requires {
                  error.path;
                  error.message;
                }) {
    return std::string(error.path) + ": " + std::string(error.message);
  } else {
    return ::testing::PrintToString(error);
  }
}

template <class T, class Error>
::testing::AssertionResult holdsValue(const char* expression, const std::expected<T, Error>& result) {
  if (result.has_value()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << expression << " failed: " << describeError(result.error());
}

}  // namespace qv::test

#define QV_ASSERT_OK(expr) ASSERT_PRED_FORMAT1(::qv::test::holdsValue, expr)
#define QV_EXPECT_OK(expr) EXPECT_PRED_FORMAT1(::qv::test::holdsValue, expr)
