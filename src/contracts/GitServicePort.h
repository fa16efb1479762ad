// The git back end as the git request service reaches it, and the device side's view of a remote agent's git
// service with its error.
#pragma once

#include <expected>
#include <optional>
#include <type_traits>
#include <variant>

#include "Concurrency/Async.h"
#include "Concurrency/AsyncStream.h"
#include "contracts/GitExchanges.h"
#include "core/Variant.h"
#include "domain/DomainFailure.h"
#include "domain/GitServiceError.h"

namespace qv::contracts {

// One operation per git exchange, generated from the exchange table: each single answer is a Result of its
// answer payload, sync gives a SyncStream.
template <class Error>
class GitOperations {
 public:
  template <class T>
  using Result = concurrency::Async<std::expected<T, Error>>;
  using SyncStream = concurrency::AsyncStream<GitSyncProgressDTO, Error>;
  template <class Request>
  using Outcome = std::conditional_t<GitExchange<Request>::streams, SyncStream,
                                     Result<typename GitExchange<Request>::Answer>>;

  virtual ~GitOperations() = default;

#define QV_GIT_DECLARE_OPERATION(operation, type, Request, Answer, isStream) \
  virtual Outcome<Request> operation(Request request) = 0;
  QV_GIT_EXCHANGES(QV_GIT_DECLARE_OPERATION)
#undef QV_GIT_DECLARE_OPERATION
};

// The git back end. Each single answer fails only with a GitServiceError; sync returns its stream at once and
// ends it normally or with a GitServiceError, and ending the stream from the consumer's side cancels the
// exchange. A request that does not decode never reaches the port.
class GitServicePort : public GitOperations<domain::GitServiceError> {};

// The device side's view of a git failure; it has no wire form and the agent never makes one.
namespace RemoteGitErrorCase {
// The remote agent answered with a git failure.
struct service {
  domain::GitServiceError error;
  friend bool operator==(const service&, const service&) = default;
};
// The remote agent could not be reached.
QV_UNIT_CASE(unavailable)
// The remote agent speaks an incompatible protocol version.
QV_UNIT_CASE(incompatible)
}  // namespace RemoteGitErrorCase

using RemoteGitError = std::variant<RemoteGitErrorCase::service, RemoteGitErrorCase::unavailable,
                                    RemoteGitErrorCase::incompatible>;

// The git failure a service error carries; none for the other cases.
std::optional<domain::GitServiceError> serviceError(const RemoteGitError& error);
// The same failure as the umbrella failure: git for a service error, the agent offline when unavailable,
// and an incompatible protocol with this build's version on both sides when incompatible.
domain::DomainFailure domainFailure(const RemoteGitError& error);

// The device side of the git service; nothing in the agent implements or calls it.
class RemoteGitService : public GitOperations<RemoteGitError> {};

}  // namespace qv::contracts
