// What a git failure becomes: first a service failure in workspace terms, then the wire failure a device
// receives (domain "git", never retryable).
#pragma once

#include <exception>

#include "AgentCore/ServiceFailure.h"
#include "AgentCore/git/RepositoryScope.h"
#include "domain/GitServiceError.h"
#include "git/GitCommand.h"

namespace qv::agent {

// Paths are turned into workspace paths through the scope; those outside it are dropped. Without a scope
// (while the scope itself is being resolved) no path converts and a missing repository names a fresh
// workspace identifier.
domain::GitServiceError gitServiceError(const git::GitFailure& failure, const RepositoryScope* scope);

// The wire failure of a git service failure; only the details the code calls for are set.
ServiceFailure gitWireFailure(const domain::GitServiceError& error);

// A git step's outcome with no commit, or its failure in workspace terms.
std::expected<std::optional<std::string>, domain::GitServiceError> noCommit(
    const std::expected<void, git::GitFailure>& done, const RepositoryScope& scope);

// Marker exit codes of the service: a run that was cancelled or timed out (or an error of no known
// kind), unreadable or oversized output, and a conflict answer that gives both or neither side.
inline constexpr std::int32_t cancelledExitCode = -1;
inline constexpr std::int32_t malformedOutputExitCode = -2;
inline constexpr std::int32_t ambiguousResolutionExitCode = -3;

}  // namespace qv::agent
