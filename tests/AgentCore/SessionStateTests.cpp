// A session's current rights and its greeting flag.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "AgentCore/SessionState.h"
#include "support/Harness.h"

namespace qv::agent {
namespace {

TEST(SessionState, RightsChangeForTheNextReadAndAGreetingStays) {
  asio::io_context context;
  using concurrency::testing::runToEnd;
  auto rights = SessionCapabilities::make(context.get_executor(), domain::CapabilitySet::all);
  runToEnd(context, rights->update(domain::CapabilitySet::watch));
  EXPECT_EQ(runToEnd(context, rights->current()), domain::CapabilitySet::watch);
  auto greeting = SessionGreeting::make(context.get_executor());
  EXPECT_FALSE(runToEnd(context, greeting->isGreeted()));
  runToEnd(context, greeting->markGreeted());
  runToEnd(context, greeting->markGreeted());
  EXPECT_TRUE(runToEnd(context, greeting->isGreeted()));
}

}  // namespace
}  // namespace qv::agent
