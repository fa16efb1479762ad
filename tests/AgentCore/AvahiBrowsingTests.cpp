// The local-network probe over the discovery browser, on a system bus without an Avahi daemon of ours.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "AgentCore/AvahiServiceBrowsing.h"
#include "support/Harness.h"

namespace qv::agent {
namespace {

TEST(AvahiServiceBrowsing, WithNothingInSightTheProbeEndsUnknownAtItsLimit) {
  asio::io_context context;
  auto blocking = concurrency::BlockingIOExecutor::make(context.get_executor(), "quorvantel.test-avahi", 1);
  SystemMacPermissions probes(std::make_shared<AvahiServiceBrowsing>(context.get_executor()), blocking,
                              std::string(SystemMacPermissions::agentServiceType), platform::processEnvironment,
                              std::chrono::milliseconds(200));
  auto started = concurrency::testing::start(context, probes.status(MacPermission::localNetwork));
  context.restart();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!started->done() && std::chrono::steady_clock::now() < deadline) context.run_one_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(started->done());
  // Nobody publishes the agent's service here: either no daemon answers or it finds nothing.
  EXPECT_EQ(started->value(), MacPermissionStatus::unknown);
}

}  // namespace
}  // namespace qv::agent
