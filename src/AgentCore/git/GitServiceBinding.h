// The git service behind the git contracts' port, for callers inside the agent that speak the port
// rather than the wire: each operation is the service's own, with the operation tokens of one caller.
#pragma once

#include <memory>

#include "AgentCore/git/GitAgentService.h"
#include "contracts/GitServicePort.h"

namespace qv::agent {

class GitServiceBinding final : public contracts::GitServicePort {
 public:
  // `caller` owns the tokens of the writes made through this binding; a sync runs on `executor`.
  GitServiceBinding(std::shared_ptr<GitAgentService> service, domain::DeviceID caller,
                    concurrency::Executor executor);

  Result<contracts::ListRepositoriesResponse> repositories(
      contracts::ListRepositoriesRequest request) override;
  Result<contracts::GitStatusDTO> status(contracts::GitStatusRequest request) override;
  Result<contracts::GitDiffDTO> diff(contracts::GitDiffRequest request) override;
  Result<contracts::GitOperationResponse> stage(contracts::GitStageRequest request) override;
  Result<contracts::GitOperationResponse> stageLines(contracts::GitStageLinesRequest request) override;
  Result<contracts::GitOperationResponse> commit(contracts::GitCommitRequest request) override;
  Result<contracts::GitBranchesDTO> branches(contracts::GitBranchesRequest request) override;
  Result<contracts::GitOperationResponse> checkout(contracts::GitCheckoutRequest request) override;
  Result<contracts::GitOperationResponse> createBranch(contracts::GitCreateBranchRequest request) override;
  Result<contracts::GitHistoryPageDTO> history(contracts::GitHistoryRequest request) override;
  Result<contracts::GitCommitDetailsDTO> commitDetails(contracts::GitCommitDetailsRequest request) override;
  SyncStream sync(contracts::GitSyncRequest request) override;
  Result<contracts::GitStashResponse> stash(contracts::GitStashRequest request) override;
  Result<contracts::GitOperationResponse> discard(contracts::GitDiscardRequest request) override;
  Result<contracts::GitOperationResponse> rebase(contracts::GitRebaseRequest request) override;
  Result<contracts::GitConflictDTO> conflict(contracts::GitConflictRequest request) override;
  Result<contracts::GitOperationResponse> resolve(contracts::GitResolveRequest request) override;
  Result<contracts::GitTreeDTO> tree(contracts::GitTreeRequest request) override;
  Result<contracts::GitFileAtRevisionDTO> fileAtRevision(
      contracts::GitFileAtRevisionRequest request) override;
  Result<contracts::GitRevisionChangesDTO> revisionChanges(
      contracts::GitRevisionChangesRequest request) override;
  Result<contracts::GitOperationResponse> commitAction(contracts::GitCommitActionRequest request) override;
  Result<contracts::GitCommitSearchDTO> searchCommits(contracts::GitCommitSearchRequest request) override;
  Result<contracts::GitSubmodulesDTO> submodules(contracts::GitSubmodulesRequest request) override;
  Result<contracts::GitLFSDTO> largeFileStorage(contracts::GitLFSRequest request) override;
  Result<contracts::GitTagsDTO> tags(contracts::GitTagsRequest request) override;
  Result<contracts::GitRemoteTagsDTO> remoteTags(contracts::GitRemoteTagsRequest request) override;
  Result<contracts::GitRemotesDTO> remotes(contracts::GitRemotesRequest request) override;

 private:
  std::shared_ptr<GitAgentService> service_;
  domain::DeviceID caller_;
  concurrency::Executor executor_;
};

}  // namespace qv::agent
