// Git repository payloads: the address every git request carries, the repository list, a repository's status
// and its submodules.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "contracts/ContractCoding.h"
#include "contracts/WorkspaceContracts.h"
#include "core/CoderFwd.h"
#include "core/Enum.h"
#include "core/Record.h"
#include "core/Uuid.h"
#include "domain/GitServiceError.h"
#include "domain/GitStatus.h"

namespace qv::contracts {

// One repository: its workspace and the components of its folder below the workspace root; an empty path
// is the repository whose work tree holds the workspace root.
struct RepositoryRefDTO {
  qv::Uuid workspace;
  std::vector<std::string> path;

  bool isWorkspaceRoot() const;
  friend bool operator==(const RepositoryRefDTO&, const RepositoryRefDTO&) = default;
};
QV_RECORD(RepositoryRefDTO, workspace, path)

// The repository a git request works on: its first two members name it, and an absent `repository`
// addresses the workspace root just as an empty one does.
template <class Request>
concept RepositoryAddressing = requires(const Request& request) {
  { request.workspace } -> std::convertible_to<qv::Uuid>;
  { request.repository } -> std::convertible_to<std::optional<std::vector<std::string>>>;
};

RepositoryRefDTO repositoryRef(const qv::Uuid& workspace,
                               const std::optional<std::vector<std::string>>& repository);
// The `repository` member that addresses `ref`: absent for an empty path.
std::optional<std::vector<std::string>> repositoryComponents(const RepositoryRefDTO& ref);

template <RepositoryAddressing Request>
RepositoryRefDTO ref(const Request& request) {
  return repositoryRef(request.workspace, request.repository);
}

// A request built from a reference and its other members: addressed(ref, GitDiffRequest{.path = "a.txt"}).
template <RepositoryAddressing Request>
Request addressed(const RepositoryRefDTO& ref, Request request) {
  request.workspace = ref.workspace;
  request.repository = repositoryComponents(ref);
  return request;
}

struct RepositoryDTO {
  RepositoryRefDTO ref;
  std::string name;
  std::string workspaceName;
  std::optional<std::string> branch;
  // The workspace root below the repository root when the repository encloses it; empty otherwise.
  std::vector<std::string> workspacePrefix;

  const RepositoryRefDTO& id() const;
  friend bool operator==(const RepositoryDTO&, const RepositoryDTO&) = default;
};
QV_RECORD(RepositoryDTO, ref, name, workspaceName, branch, workspacePrefix)

// Written as {}; read from any well-formed JSON value.
struct ListRepositoriesRequest {
  friend bool operator==(const ListRepositoriesRequest&, const ListRepositoriesRequest&) = default;
};
QV_CONTRACT_ANY_PAYLOAD(ListRepositoriesRequest)

struct ListRepositoriesResponse {
  std::vector<RepositoryDTO> repositories;
  friend bool operator==(const ListRepositoriesResponse&, const ListRepositoriesResponse&) = default;
};
QV_RECORD(ListRepositoriesResponse, repositories)

struct GitStatusRequest {
  qv::Uuid workspace;
  std::optional<std::vector<std::string>> repository;
  // Read git anew instead of answering a recent snapshot.
  bool refresh = false;
  friend bool operator==(const GitStatusRequest&, const GitStatusRequest&) = default;
};
QV_RECORD(GitStatusRequest, workspace, repository, refresh)

struct GitSubmodulesRequest {
  qv::Uuid workspace;
  std::optional<std::vector<std::string>> repository;
  friend bool operator==(const GitSubmodulesRequest&, const GitSubmodulesRequest&) = default;
};
QV_RECORD(GitSubmodulesRequest, workspace, repository)

QV_ENUM(GitOperationStateDTO, clean, merging, rebasing, cherryPicking, reverting, bisecting)

struct GitUpstreamDTO {
  std::string remoteBranch;
  std::int64_t ahead = 0;
  std::int64_t behind = 0;

  friend bool operator==(const GitUpstreamDTO&, const GitUpstreamDTO&) = default;
};
QV_RECORD(GitUpstreamDTO, remoteBranch, ahead, behind)

struct GitChangeDTO {
  QV_NESTED_ENUM(Kind, added, modified, deleted, renamed, copied, typeChanged)

  Kind kind = Kind::modified;
  // Where a rename or copy came from; absent when that lies outside the workspace.
  std::optional<std::vector<std::string>> originComponents;

  friend bool operator==(const GitChangeDTO&, const GitChangeDTO&) = default;
};
QV_RECORD(GitChangeDTO, kind, originComponents)

struct GitFileChangeDTO {
  std::vector<std::string> pathComponents;
  GitChangeDTO change;
  // A missing key reads as false.
  bool isSubmodule = false;

  std::string id() const;
  friend bool operator==(const GitFileChangeDTO&, const GitFileChangeDTO&) = default;
};
QV_RECORD_FIELDS(GitFileChangeDTO, qv::field("pathComponents", &GitFileChangeDTO::pathComponents),
                 qv::field("change", &GitFileChangeDTO::change),
                 qv::field("isSubmodule", &GitFileChangeDTO::isSubmodule, qv::Presence::defaulted))
QV_CHECK_RECORD(GitFileChangeDTO, pathComponents, change, isSubmodule)

struct GitUntrackedDTO {
  std::vector<std::string> pathComponents;
  bool isDirectory = false;

  std::string id() const;
  friend bool operator==(const GitUntrackedDTO&, const GitUntrackedDTO&) = default;
};
QV_RECORD(GitUntrackedDTO, pathComponents, isDirectory)

struct GitStatusDTO {
  qv::Uuid workspace;
  // The workspace root below the repository root; empty unless the repository encloses the workspace.
  std::vector<std::string> repositoryPrefix;
  // The repository root below the workspace root; empty unless the repository lies below it.
  std::vector<std::string> repositoryPath;
  // Absent on a detached head.
  std::optional<std::string> branch;
  std::optional<GitUpstreamDTO> upstream;
  // Absent before the first commit.
  std::optional<std::string> head;
  std::vector<GitFileChangeDTO> staged;
  std::vector<GitFileChangeDTO> unstaged;
  std::vector<GitUntrackedDTO> untracked;
  std::vector<std::vector<std::string>> conflicted;
  GitOperationStateDTO operation = GitOperationStateDTO::clean;
  StateVersionDTO stateVersion;

  RepositoryRefDTO ref() const;
  // Nothing changed, staged, untracked or conflicted; an operation in progress does not count.
  bool isClean() const;
  friend bool operator==(const GitStatusDTO&, const GitStatusDTO&) = default;
};
QV_RECORD(GitStatusDTO, workspace, repositoryPrefix, repositoryPath, branch, upstream, head, staged, unstaged,
          untracked, conflicted, operation, stateVersion)

QV_ENUM(GitSubmoduleStateDTO, uninitialized, current, newCommits, conflicted)

struct GitSubmoduleDTO {
  std::vector<std::string> pathComponents;
  std::string name;
  std::optional<std::string> url;
  // The commit the submodule's checkout is at.
  std::string commit;
  std::optional<std::string> describe;
  GitSubmoduleStateDTO state = GitSubmoduleStateDTO::uninitialized;

  std::string id() const;
  friend bool operator==(const GitSubmoduleDTO&, const GitSubmoduleDTO&) = default;
};
QV_RECORD(GitSubmoduleDTO, pathComponents, name, url, commit, describe, state)

struct GitSubmodulesDTO {
  qv::Uuid workspace;
  std::vector<GitSubmoduleDTO> submodules;
  friend bool operator==(const GitSubmodulesDTO&, const GitSubmodulesDTO&) = default;
};
QV_RECORD(GitSubmodulesDTO, workspace, submodules)

// Conversions with the domain; both sides list the same cases in the same order.
GitOperationStateDTO toDTO(domain::GitOperationState state);
domain::GitOperationState toDomain(GitOperationStateDTO state);
GitUpstreamDTO toDTO(const domain::UpstreamState& upstream);
domain::UpstreamState toDomain(const GitUpstreamDTO& upstream);

}  // namespace qv::contracts

QV_CODED_ELSEWHERE(qv::contracts, RepositoryRefDTO, RepositoryDTO, ListRepositoriesResponse, GitStatusRequest,
    GitSubmodulesRequest, GitUpstreamDTO, GitChangeDTO, GitFileChangeDTO, GitUntrackedDTO, GitStatusDTO,
    GitSubmoduleDTO, GitSubmodulesDTO)
