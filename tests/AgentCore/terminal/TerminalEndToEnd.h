// The fixture of the terminal end-to-end tests: a simulated device over loopback QUIC talking to the real
// agent's terminal service, with a read-write project and a read-only shelf.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "AgentCore/terminal/TerminalAgentService.h"
#include "AgentCore/workspaces/WorkspaceRegistry.h"
#include "support/AgentUnderTest.h"
#include "support/DeviceSimulator.h"
#include "support/TemporaryFolder.h"
#include "support/TerminalAttachment.h"

namespace qv::agent {

class TerminalEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  void start(terminal::TerminalSessions::Limits limits = {});

  template <class Response, class Request>
  qv::testing::SimResult<Response> request(wire::MessageType type, const Request& payload) {
    return devices.await(device->request<Response>(type, payload));
  }

  contracts::TerminalSessionDTO open(domain::WorkspaceID workspace, std::optional<std::string> directory = std::nullopt,
                                     contracts::TerminalSizeDTO size = {80, 24});
  std::unique_ptr<qv::testing::SimulatedStream> attach(const Uuid& session, bool acceptsLinks = false);
  void type(const qv::testing::SimulatedStream& stream, std::string_view text);
  void readUntil(qv::testing::SimulatedStream& stream, qv::testing::Screen& screen,
                 const std::function<bool(const qv::testing::Screen&)>& until,
                 std::chrono::milliseconds limit = std::chrono::seconds(15));
  void readUntilText(qv::testing::SimulatedStream& stream, qv::testing::Screen& screen, std::string_view text);

  // A session of the project printing 120 numbered lines, attached and read up to the twentieth.
  struct Producing {
    contracts::TerminalSessionDTO session;
    std::unique_ptr<qv::testing::SimulatedStream> stream;
    qv::testing::Screen shown;
  };
  Producing startProducing();

  test::TemporaryFolder folder;
  qv::testing::AgentUnderTest agent;
  qv::testing::SimulatedDevices devices;
  std::shared_ptr<WorkspaceRegistry> workspaces;
  domain::WorkspaceID project;
  domain::WorkspaceID readOnly;
  std::shared_ptr<std::string> shell = std::make_shared<std::string>("/bin/bash");
  std::shared_ptr<terminal::TerminalSessions> registry;
  std::shared_ptr<TerminalAgentService> service;
  std::shared_ptr<qv::testing::DeviceSimulator> device;
};

}  // namespace qv::agent
