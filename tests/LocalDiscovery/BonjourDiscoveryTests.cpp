// Discovery without a daemon: the TXT record, collapsing browse results, pairing filters and back-off.
#include <gtest/gtest.h>

#include "LocalDiscovery/BonjourDiscovery.h"

namespace qv::discovery {
namespace {

DiscoveredAgent agent(std::string name, std::optional<std::string> device, int interface = 1) {
  DiscoveredAgent found;
  found.name = std::move(name);
  if (device) found.deviceID = domain::DeviceID(*device);
  found.endpoint.interfaceIndex = interface;
  return found;
}

TEST(BonjourDiscoveryTests, ServiceTypeAndRecord) {
  EXPECT_EQ(ServiceType::bonjour, "_quorvantel._udp");
  EXPECT_EQ(ServiceType::domain, "local.");
  EXPECT_EQ(serviceRecord(domain::DeviceID("d1"), std::string("")), (std::map<std::string, std::string>{{"device", "d1"}}));
  EXPECT_EQ(serviceRecord(domain::DeviceID("d1"), std::nullopt), (std::map<std::string, std::string>{{"device", "d1"}}));
  EXPECT_EQ(serviceRecord(domain::DeviceID("d1"), std::string("Desk")),
            (std::map<std::string, std::string>{{"device", "d1"}, {"model", "Desk"}}));
}

TEST(BonjourDiscoveryTests, CollapseKeepsOneEntryPerAgent) {
  struct Case {
    const char* name;
    std::vector<DiscoveredAgent> results;
    std::vector<DiscoveredAgent> expected;
  };
  const Case cases[] = {
      {"same device on two interfaces", {agent("Desk", "d1", 1), agent("Desk", "d1", 2)}, {agent("Desk", "d1", 1)}},
      {"no TXT but named like an advertising agent", {agent("Desk", std::nullopt), agent("Desk", "d1")},
       {agent("Desk", "d1")}},
      {"two without TXT and one name", {agent("Lab", std::nullopt, 1), agent("Lab", std::nullopt, 2)},
       {agent("Lab", std::nullopt, 1)}},
      {"order of first sight", {agent("B", "b"), agent("A", "a"), agent("B", "b", 3)}, {agent("B", "b"), agent("A", "a")}},
  };
  for (const auto& test : cases) EXPECT_EQ(ServiceBrowser::collapse(test.results), test.expected) << test.name;
}

TEST(BonjourDiscoveryTests, UnpairedLeavesOutPairedAgents) {
  const std::vector<DiscoveredAgent> agents{agent("A", "a"), agent("B", "b"), agent("Old", std::nullopt),
                                            agent("New", std::nullopt)};
  EXPECT_EQ(DiscoveredAgent::unpaired(agents, {domain::DeviceID("a")}, {"Old"}),
            (std::vector<DiscoveredAgent>{agent("B", "b"), agent("New", std::nullopt)}));
}

TEST(BonjourDiscoveryTests, RestartDelaysDoubleUpToThirtySeconds) {
  const std::pair<int, int> table[] = {{0, 1}, {1, 1}, {2, 2}, {3, 4}, {4, 8}, {5, 16}, {6, 30}, {9, 30}};
  for (auto [failures, seconds] : table) {
    EXPECT_EQ(ServiceBrowser::restartDelay(failures), std::chrono::seconds(seconds)) << failures;
  }
}

}  // namespace
}  // namespace qv::discovery
