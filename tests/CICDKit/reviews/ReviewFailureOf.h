// The provider failure a review operation ended with, for tests that expect one.
#pragma once

#include <gtest/gtest.h>

#include "CICDKit/reviews/CodeReviewProvider.h"

namespace qv::cicd {

// Records a test failure, and answers unsupportedAction, when the operation succeeded or the head moved.
template <class T>
domain::CIProviderFailure providerFailureOf(const std::expected<T, ReviewFailure>& result) {
  EXPECT_FALSE(result.has_value());
  if (result) return domain::CIProviderFailureCase::unsupportedAction{};
  const auto* failure = std::get_if<domain::CIProviderFailure>(&result.error());
  EXPECT_TRUE(failure);
  return failure ? *failure : domain::CIProviderFailure{domain::CIProviderFailureCase::unsupportedAction{}};
}

}  // namespace qv::cicd
