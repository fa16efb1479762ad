// What the database benches share: the database service's parts for an agent under test, a device's
// JSON request answered or thrown, and a timer.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "AgentCore/databases/DatabaseAgentService.h"
#include "AgentCore/databases/DatabaseExports.h"
#include "AgentCore/workspaces/FolderBookmarks.h"
#include "AgentCore/workspaces/WorkspaceRegistry.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "DatabaseService/SQLiteDatabaseService.h"
#include "FileService/WorkspaceStorage.h"
#include "support/AgentUnderTest.h"
#include "support/DeviceSimulator.h"

namespace qv::bench {

inline std::shared_ptr<agent::WorkspaceRegistry> inMemoryWorkspaces() {
  return std::make_shared<agent::WorkspaceRegistry>(std::make_shared<files::InMemoryWorkspaceStorage>(),
                                                    std::make_shared<agent::FolderBookmarks>(),
                                                    std::make_shared<files::SystemFileSystem>());
}

// The parts over `registry`, with exports to this computer written under `folder`; a device download is
// refused, which the benches never ask for.
inline agent::DatabaseAgentService::Parts databaseParts(qv::testing::AgentUnderTest& agent,
                                                        std::shared_ptr<agent::WorkspaceRegistry> registry,
                                                        const std::filesystem::path& folder) {
  agent::DatabaseAgentService::Parts parts;
  parts.registry = std::move(registry);
  parts.guardian = std::make_shared<const agent::PathGuard>(std::make_shared<files::SystemFileSystem>());
  parts.port = std::make_shared<databases::SQLiteDatabaseService>(
      concurrency::BlockingIOExecutor::make(agent.executor(), "quorvantel.databases", 2));
  auto offer = [](std::filesystem::path)
      -> concurrency::Async<std::expected<contracts::DownloadStartDTO, domain::TransferError>> {
    co_return std::unexpected(domain::TransferError{domain::TransferErrorCase::notFound{}});
  };
  parts.exports = std::make_shared<const agent::DatabaseExports>(
      folder / "Downloads", folder / "exports", folder, std::move(offer), [] { return SystemClock::shared().now(); });
  return parts;
}

inline nlohmann::json askJson(qv::testing::SimulatedDevices& devices, qv::testing::DeviceSimulator& simulator,
                              wire::MessageType type, const nlohmann::json& request) {
  auto answer = devices.await(simulator.requestJson(type, request.dump(), std::chrono::seconds(120)),
                              std::chrono::seconds(150));
  if (!answer) throw std::runtime_error(answer.error().text() + " for " + request.dump());
  return nlohmann::json::parse(*answer);
}

inline double secondsOf(const auto& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace qv::bench
