// Real repositories in a private git home, shared as workspaces and served by the git service; requests go
// in through the service face as the session loop hands them over.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "AgentCore/AgentCoreTesting.h"
#include "AgentCore/git/GitAgentService.h"
#include "AgentCore/workspaces/FolderBookmarks.h"
#include "AgentCore/workspaces/WorkspaceRegistry.h"
#include "WireProtocol/WireCodec.h"
#include "git/GitTesting.h"

namespace qv::agent::testing {

using git::testing::readFile;
using git::testing::writeFile;

class GitServiceFixture : public git::testing::GitTest {
 protected:
  void SetUp() override {
    GitTest::SetUp();
    GitAgentService::Parts parts;
    parts.registry = registry;
    parts.guardian = std::make_shared<const PathGuard>(std::make_shared<files::SystemFileSystem>());
    parts.runner = runner_;
    parts.blocking = executor_;
    parts.discovery = git::RepositoryDiscovery(git::RepositoryDiscovery::Limits::standard(), executor_);
    service = GitAgentService::make(std::move(parts));
  }

  // The folder shared under a policy; its workspace identifier.
  qv::Uuid share(const std::filesystem::path& folder,
                 domain::AccessPolicy policy = domain::AccessPolicy::readWrite) {
    auto added = registry->add(folder, folder.filename().string(), std::move(policy));
    EXPECT_TRUE(added);
    return added ? added->id.rawValue : qv::Uuid{};
  }

  ServiceOutcome call(wire::MessageType type, const std::string& json) {
    return await(service->handle(makeRequest(type, domain::CapabilitySet::git, qv::Bytes::fromText(json))));
  }

  // The request as a device sends it, from the device named.
  concurrency::Async<ServiceOutcome> send(wire::MessageType type, const std::string& json,
                                          const std::string& device = "DEVICE-A") {
    auto request = makeRequest(type, domain::CapabilitySet::git, qv::Bytes::fromText(json));
    request.session.device = domain::DeviceID{device};
    return service->handle(std::move(request));
  }

  // Both requests in flight at once; their outcomes once both have ended.
  std::pair<ServiceOutcome, ServiceOutcome> together(concurrency::Async<ServiceOutcome> one,
                                                     concurrency::Async<ServiceOutcome> two) {
    auto first = concurrency::testing::start(context_, std::move(one));
    auto second = concurrency::testing::start(context_, std::move(two));
    context_.restart();
    while (!(first->done() && second->done())) {
      if (context_.run_one() == 0) break;
    }
    EXPECT_TRUE(first->done() && second->done());
    if (!first->done() || !second->done()) return {};
    return {first->take(), second->take()};
  }

  // Read-write but for the folder given.
  static domain::AccessPolicy readOnlyBelow(const std::string& path) {
    return domain::AccessPolicy::build(domain::AccessMode::readWrite,
                                       {*domain::AccessRule::fromPath(path, domain::AccessMode::readOnly)});
  }

  // The failure's code, or "answered".
  static std::string codeOf(const ServiceOutcome& outcome) {
    if (const auto* failure = failureOf(outcome)) return failure->code;
    if (std::holds_alternative<ServiceOutcomeCase::unsupported>(outcome)) return "unsupported";
    return "answered";
  }

  template <class Answer>
  Answer answerOf(const ServiceOutcome& outcome) {
    const auto* response = std::get_if<ServiceOutcomeCase::response>(&outcome);
    EXPECT_TRUE(response) << codeOf(outcome);
    if (!response) return Answer{};
    auto decoded = wire::WireCodec().decode<Answer>(response->payload.span());
    EXPECT_TRUE(decoded) << response->payload.asText();
    return decoded ? *decoded : Answer{};
  }

  static std::string ref(const qv::Uuid& workspace, const std::string& repository = "") {
    std::string json = "\"workspace\":\"" + workspace.text() + "\"";
    if (!repository.empty()) json += ",\"repository\":" + repository;
    return json;
  }

  std::shared_ptr<WorkspaceRegistry> registry = std::make_shared<WorkspaceRegistry>(
      std::make_shared<files::InMemoryWorkspaceStorage>(), std::make_shared<FolderBookmarks>(),
      std::make_shared<files::SystemFileSystem>());
  std::shared_ptr<GitAgentService> service;
};

}  // namespace qv::agent::testing
