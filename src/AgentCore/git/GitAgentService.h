// The request service of the git domain: each git request is decoded, finds its repository inside a
// shared workspace, runs the matching reader or writer of the git layer and is answered in workspace
// terms, or refused with a git failure.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "AgentCore/AgentService.h"
#include "AgentCore/git/GitWriteGate.h"
#include "AgentCore/git/RepositoryScope.h"
#include "AgentCore/workspaces/PathGuard.h"
#include "AgentCore/workspaces/WorkspaceRegistry.h"
#include "Concurrency/AsyncStream.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "contracts/GitConflictContracts.h"
#include "contracts/GitDiffContracts.h"
#include "contracts/GitHistoryContracts.h"
#include "contracts/GitRemoteContracts.h"
#include "contracts/GitRepositoryContracts.h"
#include "contracts/GitRevisionContracts.h"
#include "contracts/GitStorageAndSearchContracts.h"
#include "contracts/GitTagContracts.h"
#include "core/Time.h"
#include "domain/GitServiceError.h"
#include "git/CommitSearcher.h"
#include "git/ConflictResolver.h"
#include "git/DiffReader.h"
#include "git/GitRepository.h"
#include "git/GitRunner.h"
#include "git/HistoryReader.h"
#include "git/LineStager.h"
#include "git/RebaseRunner.h"
#include "git/RemoteReader.h"
#include "git/RepositoryDiscovery.h"
#include "git/RepositoryLocationCache.h"
#include "git/RevisionReader.h"
#include "git/StashManager.h"
#include "git/StatusReader.h"
#include "git/SubmoduleReader.h"
#include "git/SyncRunner.h"
#include "git/TagReader.h"
#include "git/Writers.h"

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
    // The hosts SSH remotes really reach; none leaves every remote without one.
    std::shared_ptr<git::SSHHostResolving> sshHosts;
    // Stamps status versions; it must outlive the service.
    const qv::Clock* clock = &qv::SystemClock::shared();
  };

  using PathUse = files::PathUse;
  template <class T>
  using Plain = std::expected<T, domain::GitServiceError>;
  template <class T>
  using Result = concurrency::Async<Plain<T>>;

  // How long a status snapshot answers requests that do not ask for a fresh read.
  static constexpr std::chrono::seconds statusLifetime{2};
  // Diffs longer than this many lines are answered truncated.
  static constexpr std::int64_t diffLineLimit = 5000;
  // The most commits of one history page and the most matches of one search.
  static constexpr std::int64_t historyPageLimit = 200;
  static constexpr std::int64_t searchLimit = 100;

  static std::shared_ptr<GitAgentService> make(Parts parts);
  explicit GitAgentService(Parts parts);

  wire::ServiceDomain domain() const override { return wire::ServiceDomain::git; }
  domain::CapabilitySet requiredCapability(wire::MessageType) const override {
    return domain::CapabilitySet::git;
  }
  concurrency::Async<ServiceOutcome> handle(ServiceRequest request) override;
  // The workspace, the file or repository folder and what the request names; the answer adds nothing.
  std::optional<AccessSubject> accessSubject(const ServiceRequest& request) const override;
  std::optional<AccessSubject> accessSubject(const ServiceRequest& request,
                                             const ServiceOutcome&) const override {
    return accessSubject(request);
  }

  // The usable git version, or none (logged) when git is missing, cannot run or is too old.
  concurrency::Async<std::optional<git::GitVersion>> probe();

  // The repositories of every workspace, workspace after workspace; never fails.
  concurrency::Async<contracts::ListRepositoriesResponse> listRepositories();
  // The repository enclosing the workspace, or else those below it; empty when it cannot be looked at.
  concurrency::Async<std::vector<contracts::RepositoryDTO>> discoverRepositories(domain::Workspace workspace);

  Result<contracts::GitStatusDTO> status(contracts::GitStatusRequest request);
  Result<contracts::GitDiffDTO> diff(contracts::GitDiffRequest request);

  // Writes answer the repository's status afterwards. A token the same device completed with the same
  // request type on the same repository is answered from the status without running again; the same
  // token from another device, request type or repository is a new operation.
  using Response = contracts::GitOperationResponse;
  Result<Response> stage(contracts::GitStageRequest request, domain::DeviceID device);
  Result<Response> stageLines(contracts::GitStageLinesRequest request, domain::DeviceID device);
  Result<Response> commit(contracts::GitCommitRequest request, domain::DeviceID device);
  Result<Response> resolveConflict(contracts::GitResolveRequest request, domain::DeviceID device);
  Result<Response> rebase(contracts::GitRebaseRequest request, domain::DeviceID device);

  Result<Response> discard(contracts::GitDiscardRequest request, domain::DeviceID device);
  Result<contracts::GitConflictDTO> conflict(contracts::GitConflictRequest request);
  Result<Response> commitAction(contracts::GitCommitActionRequest request, domain::DeviceID device);
  Result<contracts::GitTreeDTO> tree(contracts::GitTreeRequest request);
  Result<contracts::GitFileAtRevisionDTO> fileAtRevision(contracts::GitFileAtRevisionRequest request);
  Result<contracts::GitRevisionChangesDTO> revisionChanges(contracts::GitRevisionChangesRequest request);

  // Listing needs no write access; the other actions answer the status too.
  Result<contracts::GitStashResponse> stash(contracts::GitStashRequest request, domain::DeviceID device);

  Result<contracts::GitBranchesDTO> branches(contracts::GitBranchesRequest request);
  // Creating a branch changes no file: a read-only workspace does not stop it.
  Result<Response> createBranch(contracts::GitCreateBranchRequest request, domain::DeviceID device);
  Result<Response> switchBranch(contracts::GitCheckoutRequest request, domain::DeviceID device);

  Result<contracts::GitHistoryPageDTO> history(contracts::GitHistoryRequest request);
  Result<contracts::GitCommitSearchDTO> searchCommits(contracts::GitCommitSearchRequest request);
  Result<contracts::GitCommitDetailsDTO> commitDetails(contracts::GitCommitDetailsRequest request);
  // A history cursor as the offset it stands for; anything but a decimal number reads as 0.
  static std::int64_t cursorOffset(const std::optional<std::string>& cursor);

  Result<contracts::GitRemotesDTO> remotes(contracts::GitRemotesRequest request);
  Result<contracts::GitRemoteTagsDTO> remoteTags(contracts::GitRemoteTagsRequest request);
  Result<contracts::GitTagsDTO> tags(contracts::GitTagsRequest request);
  Result<contracts::GitSubmodulesDTO> submodules(contracts::GitSubmodulesRequest request);
  Result<contracts::GitLFSDTO> largeFiles(contracts::GitLFSRequest request);

  // Fetch, pull or push: a connecting item, git's progress, then a finished item with the status. The
  // exchange starts at once on `executor`; ending the stream from the reading side cancels it.
  using SyncStream = concurrency::AsyncStream<contracts::GitSyncProgressDTO, domain::GitServiceError>;
  SyncStream syncProgress(contracts::GitSyncRequest request, domain::DeviceID device,
                          concurrency::Executor executor);

  // The repository's folder may be written (a commit, a stash drop, fetch and push).
  Result<void> requireWritable(RepositoryScope scope);
  // Every part of the work tree may be written: the workspace holds the whole repository and no read-only
  // rule lies at or below its folder. Operations that rewrite files anywhere in the tree need this.
  Result<void> requireWholeTreeWritable(RepositoryScope scope);

  // The repository a request addresses, related to its workspace.
  Result<RepositoryScope> resolveScope(contracts::RepositoryRefDTO ref);

  // A request's path checked inside the scope's workspace and repository, and the text git takes for it.
  struct PathInRepository {
    domain::WorkspacePath path;
    std::string repositoryPath;
  };
  Result<PathInRepository> repositoryPath(std::string text, RepositoryScope scope, PathUse use);

 private:
  // Blocking pieces of the resolution.
  struct Addressed {
    PathGuard::Root root;
    std::string folder;
    // Already related, when the folder's repository was remembered and is unchanged.
    std::optional<RepositoryScope> scope;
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

  Plain<void> checkedRepositoryFolder(const RepositoryScope& scope, bool wholeTree) const;
  // Paths a write touches; a folder covers everything below it.
  Plain<std::vector<std::string>> checkedPaths(const std::vector<std::string>& texts,
                                               const RepositoryScope& scope) const;
  Result<std::vector<std::string>> writablePaths(std::vector<std::string> texts, RepositoryScope scope);

  // The change of one write: the commit it made, if any.
  using WriteStep = std::function<Result<std::optional<std::string>>()>;
  struct WriteOrder {
    wire::MessageType type;
    domain::DeviceID device;
    std::string token;
  };
  Result<Response> write(WriteOrder order, RepositoryScope scope, WriteStep step);
  Result<git::RepositorySnapshot> freshSnapshot(RepositoryScope scope);

  Result<std::optional<std::string>> indexChange(std::vector<std::string> paths, bool staging,
                                                 RepositoryScope scope);
  Result<std::optional<std::string>> linesChange(std::string path, git::LineSelection selection,
                                                 git::StagingDirection direction, std::string fingerprint,
                                                 RepositoryScope scope);
  Result<std::optional<std::string>> committing(std::string message, RepositoryScope scope);
  Result<std::optional<std::string>> resolving(std::string path, git::ConflictResolution resolution,
                                               RepositoryScope scope);
  Result<std::optional<std::string>> movingCommits(contracts::GitRebaseRequest::Action action,
                                                   std::optional<std::string> onto, RepositoryScope scope);
  Result<std::optional<std::string>> discarding(std::vector<git::DiscardEntry> entries,
                                                RepositoryScope scope);
  Result<std::optional<std::string>> actingOnCommit(git::CommitAction action, std::string commit,
                                                    RepositoryScope scope);
  Result<void> performSync(contracts::GitSyncRequest request, domain::DeviceID device,
                           SyncStream::Continuation continuation, concurrency::CancelToken token);
  // The exchange's items as the device's answer stream.
  concurrency::Async<ServiceOutcome> streamSync(ServiceRequest request);
  Result<void> applyStashAction(contracts::GitStashRequest request, RepositoryScope scope);
  Result<contracts::GitStashResponse> stashResponse(RepositoryScope scope, bool includeStatus);
  Result<std::optional<std::string>> creatingBranch(std::string name, std::optional<std::string> from,
                                                    RepositoryScope scope);
  Result<std::optional<std::string>> switching(std::string branch,
                                               std::optional<contracts::GitCheckoutStrategyDTO> strategy,
                                               RepositoryScope scope);
  // What discarding before a switch throws away: the changes inside the workspace, each checked.
  Plain<std::vector<git::DiscardEntry>> discardEntries(const git::RepositorySnapshot& snapshot,
                                                       const RepositoryScope& scope) const;
  // Untracked files are deleted beneath the scope's workspace root.
  git::DiscardWriter discardWriter(const RepositoryScope& scope) const;
  // Conflict files are read and written beneath the scope's workspace root.
  git::ConflictResolver conflictResolver(const RepositoryScope& scope) const;

  // Runs a blocking job returning Plain<T>; a job that throws or is refused fails with exit code -1.
  template <class T>
  Result<T> blocking(std::move_only_function<Plain<T>()> job);

  Parts parts_;
  git::RepositoryLocator locator_;
  // Where git found each addressed folder's repository: a request whose repository is unchanged is
  // related without running git to find it again.
  git::RepositoryLocationCache locations_;
  std::shared_ptr<git::StatusCache> cache_;
  git::DiffReader diffs_;
  git::IndexWriter index_;
  git::LineStager lineStager_;
  git::CommitWriter commits_;
  git::RebaseRunner rebases_;
  git::BranchManager branchManager_;
  git::CommitActionRunner commitActions_;
  git::RevisionReader revisions_;
  git::StashManager stashes_;
  git::SyncRunner sync_;
  git::RemoteReader remoteReader_;
  git::TagReader tagReader_;
  git::SubmoduleReader submoduleReader_;
  git::HistoryReader history_;
  git::CommitSearcher commitSearch_;
  std::shared_ptr<GitWriteGate> gate_ = GitWriteGate::make();
};

}  // namespace qv::agent
