// A simulated phone paired with the agent's real program, and the shared folders and terminals it reaches
// there.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "AgentCore/workspaces/FolderBookmarks.h"
#include "AgentCore/workspaces/WorkspaceRegistry.h"
#include "AgentProgram.h"
#include "FileService/WorkspaceStorage.h"
#include "contracts/TerminalContracts.h"
#include "support/DeviceSimulator.h"

namespace qv::app {

// What the program prints once it listens, with the port as its group.
inline constexpr const char* readyLine = R"(status: Ready .* port (\d+))";

// Waits for the agent to be ready and addresses the phone at the port it listens on.
inline void addressWhenReady(AgentProgram& agent, testing::SimulatedDevice& phone) {
  auto port = agent.waitForLine(readyLine);
  ASSERT_TRUE(port) << agent.printed();
  phone.host = "127.0.0.1";
  phone.port = static_cast<std::uint16_t>(std::stoi(*port));
}

// The terminal sessions the agent lists.
inline std::vector<contracts::TerminalSessionDTO> listedSessions(testing::SimulatedDevices& devices,
                                                                 testing::DeviceSimulator& device) {
  auto listed = devices.await(device.request<contracts::TerminalSessionListDTO>(wire::MessageType::listTerminalSessions,
                                                                                contracts::AcknowledgementDTO{}));
  if (!listed) throw std::runtime_error(listed.error().text());
  return listed->sessions;
}

// Pairs a simulated phone with an agent started with --pair: the device checks the symbols against its
// own and the owner confirms them on the terminal. The phone is addressed at the agent's port.
inline void pairPhone(AgentProgram& agent, testing::SimulatedDevices& devices, testing::SimulatedDevice& phone) {
  using namespace std::chrono_literals;
  auto invitation = agent.waitForLine(R"(^invitation: (\S+)$)");
  ASSERT_TRUE(invitation) << agent.printed();
  std::string deviceSymbols;
  auto paired = std::async(std::launch::async, [&] {
    return devices.await(testing::DeviceSimulator::pair(
                             devices.executor(), *invitation,
                             [&deviceSymbols](const std::vector<std::string>& emoji, const std::string&) {
                               for (const auto& symbol : emoji) {
                                 deviceSymbols += (deviceSymbols.empty() ? "" : " ") + symbol;
                               }
                               return true;
                             }),
                         120s);
  });
  auto shown = agent.waitForLine(R"(^symbols: (.+) \()");
  ASSERT_TRUE(shown) << agent.printed();
  ASSERT_TRUE(agent.waitForLine("^confirm: does \"Simulated phone\" show these seven symbols")) << agent.printed();
  agent.type("yes");
  auto device = paired.get();
  ASSERT_TRUE(device) << device.error().text() << "\n" << agent.printed();
  EXPECT_EQ(*shown, deviceSymbols);
  phone = *device;
  addressWhenReady(agent, phone);
}

// Pairs the phone with an agent started for it with `arguments` and --pair, which then quits: the next
// agent starts paired.
inline void pairThenQuit(const std::filesystem::path& home, testing::SimulatedDevices& devices,
                         testing::SimulatedDevice& phone, std::vector<std::string> arguments = {"--headless"},
                         std::string program = QV_AGENT_PROGRAM) {
  arguments.push_back("--pair");
  AgentProgram agent(home, std::move(arguments), std::move(program));
  pairPhone(agent, devices, phone);
  if (::testing::Test::HasFatalFailure()) return;
  agent.type("quit");
  ASSERT_TRUE(exitedCleanly(agent.waitForExit(std::chrono::seconds(30)))) << agent.printed();
}

// Adds a shared folder the way the settings add one, while no agent runs.
inline domain::WorkspaceID addWorkspace(const std::filesystem::path& home, const std::filesystem::path& folder,
                                        const std::string& name, domain::AccessPolicy policy) {
  agent::WorkspaceRegistry registry(
      std::make_shared<files::FileWorkspaceStorage>(home / "data" / "Quorvantel Agent" / "workspaces.json"),
      std::make_shared<agent::FolderBookmarks>(), std::make_shared<files::SystemFileSystem>());
  auto added = registry.add(folder, name, policy);
  EXPECT_TRUE(added);
  return added ? added->id : domain::WorkspaceID{};
}

}  // namespace qv::app
