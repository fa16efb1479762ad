// A shared folder on a real temporary tree, with a sibling folder outside it, served by the file service
// on io threads of its own; requests go in through the service face as the session loop hands them over.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "AgentCore/AgentCoreTesting.h"
#include "AgentCore/files/FileService.h"
#include "AgentCore/workspaces/FolderBookmarks.h"
#include "AgentCore/workspaces/WorkspaceRegistry.h"
#include "WireProtocol/WireCodec.h"
#include "support/QuicLoopback.h"
#include "support/TemporaryFolder.h"

namespace qv::agent::testing {

namespace fs = std::filesystem;

inline void writeText(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

inline std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file below a folder with its contents, for "nothing changed outside" checks.
inline std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    files[entry.path().lexically_relative(folder).string()] = entry.is_regular_file() ? readText(entry.path()) : "<dir>";
  }
  return files;
}

class FileServiceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root());
    fs::create_directories(outside());
    writeText(outside() / "secret.txt", "outside");
    auto added = registry->add(root(), "Project", policy());
    ASSERT_TRUE(added);
    workspace = added->id;
    service = FileService::make(parts());
  }

  virtual domain::AccessPolicy policy() const { return domain::AccessPolicy::readWrite; }
  virtual FileService::Parts parts() {
    FileService::Parts parts;
    parts.executor = io.executor();
    parts.registry = registry;
    parts.guardian = std::make_shared<const PathGuard>(std::make_shared<files::SystemFileSystem>());
    parts.blocking = concurrency::BlockingIOExecutor::make(io.executor(), "quorvantel.blocking-io", 4);
    parts.now = [] { return qv::SystemClock::shared().now(); };
    parts.operations.trash = files::Trash(temporary.path() / "Trash");
    parts.watcher = files::DirectoryWatcher::make(io.executor(), std::chrono::milliseconds(50));
    parts.journal = journal;
    parts.maxPayload = 4096;
    return parts;
  }

  fs::path base() const { return fs::canonical(temporary.path()); }
  fs::path root() const { return base() / "root"; }
  fs::path outside() const { return base() / "outside"; }

  ServiceOutcome call(wire::MessageType type, const std::string& json, std::string device = "DEVICE-A") {
    auto request = makeRequest(type, domain::CapabilitySet::files, qv::Bytes::fromText(json));
    request.session.device = domain::DeviceID{std::move(device)};
    return io.await(service->handle(std::move(request)));
  }
  // The JSON of a request with the workspace filled in: `fields` follow "workspace".
  std::string with(const std::string& fields) const {
    return R"({"workspace":")" + workspace.rawValue.text() + "\"" + (fields.empty() ? "" : "," + fields) + "}";
  }
  template <class T>
  T answer(wire::MessageType type, const std::string& json, std::string device = "DEVICE-A") {
    auto outcome = call(type, json, std::move(device));
    auto* response = std::get_if<ServiceOutcomeCase::response>(&outcome);
    if (!response) {
      auto* failed = failureOf(outcome);
      ADD_FAILURE() << "no response: " << (failed ? failed->code : "not a failure");
      return T{};
    }
    auto decoded = wire::WireCodec().decode<T>(response->payload.span());
    EXPECT_TRUE(decoded) << response->payload.asText();
    return decoded ? *decoded : T{};
  }
  // The failure's code, or "OK" for any other answer.
  std::string code(wire::MessageType type, const std::string& json, std::string device = "DEVICE-A") {
    auto outcome = call(type, json, std::move(device));
    if (std::holds_alternative<ServiceOutcomeCase::unsupported>(outcome)) return "UNSUPPORTED";
    auto* failed = failureOf(outcome);
    return failed ? failed->code : "OK";
  }

  qv::test::TemporaryFolder temporary;
  qv::testing::BackgroundContext io;
  std::shared_ptr<RecordingJournal> journal = std::make_shared<RecordingJournal>();
  std::shared_ptr<WorkspaceRegistry> registry = std::make_shared<WorkspaceRegistry>(
      std::make_shared<files::InMemoryWorkspaceStorage>(), std::make_shared<FolderBookmarks>(),
      std::make_shared<files::SystemFileSystem>());
  domain::WorkspaceID workspace;
  std::shared_ptr<FileService> service;
};

}  // namespace qv::agent::testing
