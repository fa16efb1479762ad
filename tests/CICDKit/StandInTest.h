// A test suite sharing one HTTPS stand-in of the CI providers: making its certificates takes a while.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "support/ProviderStandIn.h"

namespace qv::cicd {

class StandInTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { shared = std::make_unique<test::ProviderStandIn>(); }
  static void TearDownTestSuite() { shared.reset(); }
  void SetUp() override { standIn.clearRequests(); }

  static inline std::unique_ptr<test::ProviderStandIn> shared;
  test::ProviderStandIn& standIn = *shared;
};

}  // namespace qv::cicd
