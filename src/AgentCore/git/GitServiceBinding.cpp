// Each port operation handed to the service's operation of the same request.
#include "AgentCore/git/GitServiceBinding.h"

namespace qv::agent {

using namespace contracts;
using concurrency::Async;

namespace {

Async<std::expected<ListRepositoriesResponse, domain::GitServiceError>> listed(
    std::shared_ptr<GitAgentService> service) {
  co_return co_await service->listRepositories();
}

}  // namespace

GitServiceBinding::GitServiceBinding(std::shared_ptr<GitAgentService> service, domain::DeviceID caller,
                                     concurrency::Executor executor)
    : service_(std::move(service)), caller_(std::move(caller)), executor_(std::move(executor)) {}

GitServiceBinding::Result<ListRepositoriesResponse> GitServiceBinding::repositories(ListRepositoriesRequest) {
  return listed(service_);
}
GitServiceBinding::Result<GitStatusDTO> GitServiceBinding::status(GitStatusRequest request) {
  return service_->status(std::move(request));
}
GitServiceBinding::Result<GitDiffDTO> GitServiceBinding::diff(GitDiffRequest request) {
  return service_->diff(std::move(request));
}
GitServiceBinding::Result<GitOperationResponse> GitServiceBinding::stage(GitStageRequest request) {
  return service_->stage(std::move(request), caller_);
}
GitServiceBinding::Result<GitOperationResponse> GitServiceBinding::stageLines(GitStageLinesRequest request) {
  return service_->stageLines(std::move(request), caller_);
}
GitServiceBinding::Result<GitOperationResponse> GitServiceBinding::commit(GitCommitRequest request) {
  return service_->commit(std::move(request), caller_);
}
GitServiceBinding::Result<GitBranchesDTO> GitServiceBinding::branches(GitBranchesRequest request) {
  return service_->branches(std::move(request));
}
GitServiceBinding::Result<GitOperationResponse> GitServiceBinding::checkout(GitCheckoutRequest request) {
  return service_->switchBranch(std::move(request), caller_);
}
GitServiceBinding::Result<GitOperationResponse> GitServiceBinding::createBranch(
    GitCreateBranchRequest request) {
  return service_->createBranch(std::move(request), caller_);
}
GitServiceBinding::Result<GitHistoryPageDTO> GitServiceBinding::history(GitHistoryRequest request) {
  return service_->history(std::move(request));
}
GitServiceBinding::Result<GitCommitDetailsDTO> GitServiceBinding::commitDetails(
    GitCommitDetailsRequest request) {
  return service_->commitDetails(std::move(request));
}
GitServiceBinding::SyncStream GitServiceBinding::sync(GitSyncRequest request) {
  return service_->syncProgress(std::move(request), caller_, executor_);
}
GitServiceBinding::Result<GitStashResponse> GitServiceBinding::stash(GitStashRequest request) {
  return service_->stash(std::move(request), caller_);
}
GitServiceBinding::Result<GitOperationResponse> GitServiceBinding::discard(GitDiscardRequest request) {
  return service_->discard(std::move(request), caller_);
}
GitServiceBinding::Result<GitOperationResponse> GitServiceBinding::rebase(GitRebaseRequest request) {
  return service_->rebase(std::move(request), caller_);
}
GitServiceBinding::Result<GitConflictDTO> GitServiceBinding::conflict(GitConflictRequest request) {
  return service_->conflict(std::move(request));
}
GitServiceBinding::Result<GitOperationResponse> GitServiceBinding::resolve(GitResolveRequest request) {
  return service_->resolveConflict(std::move(request), caller_);
}
GitServiceBinding::Result<GitTreeDTO> GitServiceBinding::tree(GitTreeRequest request) {
  return service_->tree(std::move(request));
}
GitServiceBinding::Result<GitFileAtRevisionDTO> GitServiceBinding::fileAtRevision(
    GitFileAtRevisionRequest request) {
  return service_->fileAtRevision(std::move(request));
}
GitServiceBinding::Result<GitRevisionChangesDTO> GitServiceBinding::revisionChanges(
    GitRevisionChangesRequest request) {
  return service_->revisionChanges(std::move(request));
}
GitServiceBinding::Result<GitOperationResponse> GitServiceBinding::commitAction(
    GitCommitActionRequest request) {
  return service_->commitAction(std::move(request), caller_);
}
GitServiceBinding::Result<GitCommitSearchDTO> GitServiceBinding::searchCommits(
    GitCommitSearchRequest request) {
  return service_->searchCommits(std::move(request));
}
GitServiceBinding::Result<GitSubmodulesDTO> GitServiceBinding::submodules(GitSubmodulesRequest request) {
  return service_->submodules(std::move(request));
}
GitServiceBinding::Result<GitLFSDTO> GitServiceBinding::largeFileStorage(GitLFSRequest request) {
  return service_->largeFiles(std::move(request));
}
GitServiceBinding::Result<GitTagsDTO> GitServiceBinding::tags(GitTagsRequest request) {
  return service_->tags(std::move(request));
}
GitServiceBinding::Result<GitRemoteTagsDTO> GitServiceBinding::remoteTags(GitRemoteTagsRequest request) {
  return service_->remoteTags(std::move(request));
}
GitServiceBinding::Result<GitRemotesDTO> GitServiceBinding::remotes(GitRemotesRequest request) {
  return service_->remotes(std::move(request));
}

}  // namespace qv::agent
