// Git payloads of a repository's remotes and of fetch, pull and push with their streamed progress.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "contracts/GitRepositoryContracts.h"
#include "core/CoderFwd.h"
#include "core/Enum.h"
#include "core/Record.h"
#include "core/Uuid.h"
#include "domain/GitStatus.h"

namespace qv::contracts {

struct GitRemotesRequest {
  qv::Uuid workspace;
  std::optional<std::vector<std::string>> repository;
  friend bool operator==(const GitRemotesRequest&, const GitRemotesRequest&) = default;
};
QV_RECORD(GitRemotesRequest, workspace, repository)

struct GitRemoteDTO {
  std::string name;
  // Both addresses without credentials.
  std::string fetchURL;
  // Absent when the remote pushes where it fetches.
  std::optional<std::string> pushURL;
  // The host SSH really reaches for an SSH remote, when it differs from the address's host in more than
  // letter case.
  std::optional<std::string> resolvedHost;

  const std::string& id() const;
  friend bool operator==(const GitRemoteDTO&, const GitRemoteDTO&) = default;
};
QV_RECORD(GitRemoteDTO, name, fetchURL, pushURL, resolvedHost)

struct GitRemotesDTO {
  qv::Uuid workspace;
  std::vector<GitRemoteDTO> remotes;

  // The remote named exactly "origin", else the first one; none for no remotes.
  std::optional<GitRemoteDTO> primary() const;
  friend bool operator==(const GitRemotesDTO&, const GitRemotesDTO&) = default;
};
QV_RECORD(GitRemotesDTO, workspace, remotes)

QV_ENUM(GitPullStrategyDTO, merge, rebase)

struct GitSyncRequest {
  QV_NESTED_ENUM(Kind, fetch, pull, push)

  qv::Uuid workspace;
  std::optional<std::vector<std::string>> repository;
  Kind kind = Kind::fetch;
  // Absent: git's configuration picks the remote.
  std::optional<std::string> remote;
  // Push only: track the pushed branch. Required for every kind.
  bool setUpstream = false;
  // Pull only; absent: git's configuration decides.
  std::optional<GitPullStrategyDTO> pullStrategy;
  std::string token;

  domain::SyncOperation domainValue() const;
  friend bool operator==(const GitSyncRequest&, const GitSyncRequest&) = default;
};
QV_RECORD(GitSyncRequest, workspace, repository, kind, remote, setUpstream, pullStrategy, token)

// One item of a sync answer's stream; only the final one carries the status.
struct GitSyncProgressDTO {
  QV_NESTED_ENUM(Phase, connecting, enumerating, counting, compressing, writing, receiving, resolving,
                 updatingReferences, finished)

  Phase phase = Phase::connecting;
  // Each present only when git printed a count pair for the phase.
  std::optional<std::int64_t> completed;
  std::optional<std::int64_t> total;
  std::optional<GitStatusDTO> status;

  friend bool operator==(const GitSyncProgressDTO&, const GitSyncProgressDTO&) = default;
};
QV_RECORD(GitSyncProgressDTO, phase, completed, total, status)

GitSyncProgressDTO::Phase toDTO(domain::SyncPhase phase);
domain::SyncPhase toDomain(GitSyncProgressDTO::Phase phase);

}  // namespace qv::contracts

QV_CODED_ELSEWHERE(qv::contracts, GitRemotesRequest, GitRemoteDTO, GitRemotesDTO, GitSyncRequest, GitSyncProgressDTO)
