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
    EXPECT_TRUE(decoded);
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
