// The message numbers of the processes, notifications and local-preview domains that devices rely on.
#include <gtest/gtest.h>

#include <string_view>

#include "WireProtocol/MessageType.h"

namespace qv::contracts {
namespace {

std::optional<std::uint16_t> numberOf(std::string_view name) {
  for (const auto& named : wire::namedMessageTypes)
    if (named.name == name) return named.type.rawValue;
  return std::nullopt;
}

TEST(ContractMessageNumbers, PinnedByName) {
  const std::pair<std::string_view, std::uint16_t> numbers[] = {
      {"processSnapshot", 0x0600},         {"watchProcesses", 0x0601},        {"signalProcess", 0x0602},
      {"listManagedProcesses", 0x0603},    {"defineManagedProcess", 0x0604},  {"managedProcessCommand", 0x0605},
      {"readProcessLogs", 0x0606},         {"subscribeProcessState", 0x0607}, {"managedProcessChanged", 0x0608},
      {"removeManagedProcess", 0x0609},    {"notificationRules", 0x0800},     {"updateNotificationRules", 0x0801},
      {"registerPushAddress", 0x0802},     {"eventHistory", 0x0803},          {"screenOpened", 0x0804},
      {"subscribeNotifications", 0x0805},  {"registerLiveActivity", 0x0806},  {"removeLiveActivity", 0x0807},
      {"listListeningPorts", 0x0A00},      {"openPreviewTunnel", 0x0A01},     {"previewTunnelData", 0x0A02},
      {"previewTunnelWindow", 0x0A03},     {"previewTunnelHalfClose", 0x0A04},
  };
  for (const auto& [name, number] : numbers) {
    EXPECT_EQ(numberOf(name), number) << name;
    const bool binary = number == 0x0606 || number == 0x0A02;
    EXPECT_EQ(wire::isBinaryPayloadType(wire::MessageType{number}), binary) << name;
  }
}

}  // namespace
}  // namespace qv::contracts
