// The request service of the git domain: each git request is decoded, finds its repository inside a
// shared workspace, runs the matching reader or writer of the git layer and is answered in workspace
// terms, or refused with a git failure.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "AgentCore/AgentService.h"
#include "AgentCore/git/RepositoryScope.h"
#include "AgentCore/workspaces/PathGuard.h"
#include "AgentCore/workspaces/WorkspaceRegistry.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "contracts/GitDiffContracts.h"
#include "contracts/GitRepositoryContracts.h"
#include "core/Time.h"
#include "domain/GitServiceError.h"
#include "git/DiffReader.h"
#include "git/GitRepository.h"
#include "git/GitRunner.h"
#include "git/RepositoryDiscovery.h"
#include "git/StatusReader.h"

namespace qv::agent {

class GitAgentService final : public AgentService, public std::enable_shared_from_this<GitAgentService> {
 public:
  struct Parts {
    std::shared_ptr<WorkspaceRegistry> registry;
    std::shared_ptr<const PathGuard> guardian;
    // The one git runner every reader and writer shares.
    std::shared_ptr<git::GitRunner> runner;
    // Registry look-ups and path checks touch the file system and run here.
    std::shared_ptr<concurrency::BlockingIOExecutor> blocking;
    // Finds repositories below a workspace that no repository encloses.
    std::optional<git::RepositoryDiscovery> discovery;
    // Stamps status versions; it must outlive the service.
    const qv::Clock* clock = &qv::SystemClock::shared();
  };

  using PathUse = files::PathUse;
  template <class T>
  using Result = concurrency::Async<std::expected<T, domain::GitServiceError>>;

  // How long a status snapshot answers requests that do not ask for a fresh read.
  static constexpr std::chrono::seconds statusLifetime{2};
  // Diffs longer than this many lines are answered truncated.
  static constexpr std::int64_t diffLineLimit = 5000;

  static std::shared_ptr<GitAgentService> make(Parts parts);
  explicit GitAgentService(Parts parts);

  wire::ServiceDomain domain() const override { return wire::ServiceDomain::git; }
  domain::CapabilitySet requiredCapability(wire::MessageType) const override {
    return domain::CapabilitySet::git;
  }
  concurrency::Async<ServiceOutcome> handle(ServiceRequest request) override;

  // The usable git version, or none (logged) when git is missing, cannot run or is too old.
  concurrency::Async<std::optional<git::GitVersion>> probe();

  // The repositories of every workspace, workspace after workspace; never fails.
  concurrency::Async<contracts::ListRepositoriesResponse> listRepositories();
  // The repository enclosing the workspace, or else those below it; empty when it cannot be looked at.
  concurrency::Async<std::vector<contracts::RepositoryDTO>> discoverRepositories(domain::Workspace workspace);

  Result<contracts::GitStatusDTO> status(contracts::GitStatusRequest request);
  Result<contracts::GitDiffDTO> diff(contracts::GitDiffRequest request);

  // The repository a request addresses, related to its workspace.
  Result<RepositoryScope> resolveScope(contracts::RepositoryRefDTO ref);

  // A request's path checked inside the scope's workspace and repository, and the text git takes for it.
  struct PathInRepository {
    domain::WorkspacePath path;
    std::string repositoryPath;
  };
  Result<PathInRepository> repositoryPath(std::string text, RepositoryScope scope, PathUse use);

 private:
  template <class T>
  using Plain = std::expected<T, domain::GitServiceError>;

  // Blocking pieces of the resolution.
  struct Addressed {
    PathGuard::Root root;
    std::string folder;
  };
  Plain<Addressed> addressedFolder(const contracts::RepositoryRefDTO& ref) const;
  Plain<RepositoryScope> relate(const Addressed& addressed, const git::GitRepository& repository) const;
  // The enclosing repository's answer, or the folder to search below.
  struct WorkspaceRepositories {
    std::vector<contracts::RepositoryDTO> enclosing;
    std::optional<std::string> searchFolder;
  };
  Plain<WorkspaceRepositories> enclosingRepository(const domain::Workspace& workspace) const;
  Plain<PathInRepository> checkedPath(const std::string& text, const RepositoryScope& scope,
                                      PathUse use) const;

  // Runs a blocking job returning Plain<T>; a job that throws or is refused fails with exit code -1.
  template <class T, class Job>
  Result<T> blocking(Job job);

  Parts parts_;
  git::RepositoryLocator locator_;
  std::shared_ptr<git::StatusCache> cache_;
  git::DiffReader diffs_;
};

}  // namespace qv::agent
