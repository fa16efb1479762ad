// The 27 git exchanges: for each message type of the git domain, the request payload it carries, the answer
// payload of its response (of each stream item for a sync), and the port operation that serves it.
#pragma once

#include <cstddef>

#include "WireProtocol/MessageType.h"
#include "contracts/GitConflictContracts.h"
#include "contracts/GitDiffContracts.h"
#include "contracts/GitHistoryContracts.h"
#include "contracts/GitRemoteContracts.h"
#include "contracts/GitRepositoryContracts.h"
#include "contracts/GitRevisionContracts.h"
#include "contracts/GitStorageAndSearchContracts.h"
#include "contracts/GitTagContracts.h"

// X(operation, message type, request, answer, streams), in the port's order.
#define QV_GIT_EXCHANGES(X)                                                                       \
  X(repositories, gitRepositories, ListRepositoriesRequest, ListRepositoriesResponse, false)      \
  X(status, gitStatus, GitStatusRequest, GitStatusDTO, false)                                     \
  X(diff, gitDiff, GitDiffRequest, GitDiffDTO, false)                                             \
  X(stage, gitStage, GitStageRequest, GitOperationResponse, false)                                \
  X(stageLines, gitStageLines, GitStageLinesRequest, GitOperationResponse, false)                 \
  X(commit, gitCommit, GitCommitRequest, GitOperationResponse, false)                             \
  X(branches, gitBranches, GitBranchesRequest, GitBranchesDTO, false)                             \
  X(checkout, gitSwitchBranch, GitCheckoutRequest, GitOperationResponse, false)                   \
  X(createBranch, gitCreateBranch, GitCreateBranchRequest, GitOperationResponse, false)           \
  X(history, gitHistory, GitHistoryRequest, GitHistoryPageDTO, false)                             \
  X(commitDetails, gitCommitDetails, GitCommitDetailsRequest, GitCommitDetailsDTO, false)         \
  X(sync, gitSync, GitSyncRequest, GitSyncProgressDTO, true)                                      \
  X(stash, gitStash, GitStashRequest, GitStashResponse, false)                                    \
  X(discard, gitDiscard, GitDiscardRequest, GitOperationResponse, false)                          \
  X(rebase, gitMoveCommits, GitRebaseRequest, GitOperationResponse, false)                        \
  X(conflict, gitConflict, GitConflictRequest, GitConflictDTO, false)                             \
  X(resolve, gitResolveConflict, GitResolveRequest, GitOperationResponse, false)                  \
  X(tree, gitRevisionTree, GitTreeRequest, GitTreeDTO, false)                                     \
  X(fileAtRevision, gitRevisionFile, GitFileAtRevisionRequest, GitFileAtRevisionDTO, false)       \
  X(revisionChanges, gitRevisionChanges, GitRevisionChangesRequest, GitRevisionChangesDTO, false) \
  X(commitAction, gitCommitAction, GitCommitActionRequest, GitOperationResponse, false)           \
  X(searchCommits, gitCommitSearch, GitCommitSearchRequest, GitCommitSearchDTO, false)            \
  X(submodules, gitSubmodules, GitSubmodulesRequest, GitSubmodulesDTO, false)                     \
  X(largeFileStorage, gitLargeFiles, GitLFSRequest, GitLFSDTO, false)                             \
  X(tags, gitTags, GitTagsRequest, GitTagsDTO, false)                                             \
  X(remoteTags, gitCompareTags, GitRemoteTagsRequest, GitRemoteTagsDTO, false)                    \
  X(remotes, gitRemotes, GitRemotesRequest, GitRemotesDTO, false)

namespace qv::contracts {

// GitExchange<Request>: the exchange a request payload belongs to.
template <class Request>
struct GitExchange;

#define QV_GIT_DEFINE_EXCHANGE(operation, type, RequestType, AnswerType, isStream) \
  template <>                                                                      \
  struct GitExchange<RequestType> {                                                \
    using Request = RequestType;                                                   \
    using Answer = AnswerType;                                                     \
    static constexpr wire::MessageType messageType = wire::MessageType::type;      \
    static constexpr bool streams = isStream;                                      \
  };
QV_GIT_EXCHANGES(QV_GIT_DEFINE_EXCHANGE)
#undef QV_GIT_DEFINE_EXCHANGE

#define QV_GIT_COUNT_EXCHANGE(...) +1
inline constexpr std::size_t gitExchangeCount = 0 QV_GIT_EXCHANGES(QV_GIT_COUNT_EXCHANGE);
#undef QV_GIT_COUNT_EXCHANGE

}  // namespace qv::contracts
