// On what terms a paired device's connection is served: the seats under the device limit, and for each
// Hello whether the session keeps its rights, gets a delegation's narrower rights, or is refused.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "AgentCore/ServiceRequest.h"
#include "Concurrency/Actor.h"
#include "Concurrency/Badge.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "Concurrency/TaskRegistry.h"
#include "domain/ProtocolVersion.h"
#include "SecurityKit/DelegationValidation.h"
#include "SecurityKit/SecurityAuditLog.h"
#include "SecurityKit/TrustStore.h"
#include "WireProtocol/Handshake.h"

namespace qv::agent {

// The wire codes of the connection gates, all sent with the domain "connection".
namespace ConnectionErrorCode {
inline constexpr std::string_view domain = "connection";
inline constexpr std::string_view agentBusy = "AGENT_BUSY";
inline constexpr std::string_view locationRequired = "LOCATION_REQUIRED";
// A delegated connection's grant does not hold, for any reason but a revoked issuer.
inline constexpr std::string_view delegationExpired = "DELEGATION_EXPIRED";
inline constexpr std::string_view accessRevoked = "ACCESS_REVOKED";
}  // namespace ConnectionErrorCode

namespace DelegationAdmissionCase {
// No delegation involved: the session keeps its rights.
struct direct {
  friend bool operator==(const direct&, const direct&) = default;
};
struct delegated {
  domain::CapabilitySet capabilities;
  friend bool operator==(const delegated&, const delegated&) = default;
};
struct refused {
  std::string code;
  friend bool operator==(const refused&, const refused&) = default;
};
}  // namespace DelegationAdmissionCase

using DelegationAdmission =
    std::variant<DelegationAdmissionCase::direct, DelegationAdmissionCase::delegated, DelegationAdmissionCase::refused>;

enum class SeatReservation { arrived, additional, refused };
constexpr bool isGranted(SeatReservation reservation) { return reservation != SeatReservation::refused; }
enum class SeatRelease { departed, stillConnected };

class ConnectionAcceptor final : public concurrency::Actor, public std::enable_shared_from_this<ConnectionAcceptor> {
 public:
  // No limit at all.
  static constexpr std::int64_t unlimited = std::numeric_limits<std::int64_t>::max();
  // The largest limit the owner can set.
  static constexpr std::int64_t largestDeviceLimit = 5;
  // The owner's stored limit as the acceptor takes it: below 1 is 1, "unlimited" stays, else at most 5.
  static std::int64_t clampedDeviceLimit(std::int64_t stored);

  static std::shared_ptr<ConnectionAcceptor> make(const concurrency::Executor& executor,
                                                  std::shared_ptr<security::TrustStore> trustStore,
                                                  std::shared_ptr<security::SecurityAuditLog> auditLog,
                                                  std::int64_t sessionLimit, security::WallClock now,
                                                  std::shared_ptr<concurrency::BlockingIOExecutor> blocking);
  ConnectionAcceptor(concurrency::Badge<ConnectionAcceptor>, const concurrency::Executor& executor,
                     std::shared_ptr<security::TrustStore> trustStore,
                     std::shared_ptr<security::SecurityAuditLog> auditLog, std::int64_t sessionLimit,
                     security::WallClock now, std::shared_ptr<concurrency::BlockingIOExecutor> blocking);

  // At least 1; seats already taken are kept.
  concurrency::Async<void> setSessionLimit(std::int64_t limit);
  concurrency::Async<std::int64_t> deviceLimit();
  concurrency::Async<std::int64_t> sessionCount();
  // A device that holds a seat may always open more connections on it.
  concurrency::Async<SeatReservation> reserve(domain::DeviceID device);
  concurrency::Async<SeatRelease> release(domain::DeviceID device);
  // Never fails: an unreadable record is `direct`, and so is an absent or revoked one on a connection that
  // came to pair. On a connection admitted as trusted, a record revoked or removed since is refused with
  // "ACCESS_REVOKED": the Hello reads the record again rather than trusting the admission.
  concurrency::Async<DelegationAdmission> admitDelegation(domain::DeviceID device, wire::Hello hello,
                                                          bool admittedAsTrusted = false);

 private:
  void setSessionLimitOnStrand(std::int64_t limit) { sessionLimit_ = std::max<std::int64_t>(limit, 1); }
  std::int64_t deviceLimitOnStrand() const { return sessionLimit_; }
  std::int64_t sessionCountOnStrand() const { return static_cast<std::int64_t>(connections_.size()); }
  SeatReservation reserveOnStrand(domain::DeviceID device);
  SeatRelease releaseOnStrand(domain::DeviceID device);

  std::shared_ptr<security::TrustStore> trustStore_;
  std::shared_ptr<security::SecurityAuditLog> auditLog_;
  std::int64_t sessionLimit_;
  security::DelegationValidator delegations_;
  std::shared_ptr<concurrency::BlockingIOExecutor> blocking_;
  std::unordered_map<domain::DeviceID, std::int64_t> connections_;
};

// One accepted connection, owning the tasks started on its behalf.
class ClientSession final : public concurrency::Actor, public std::enable_shared_from_this<ClientSession> {
 public:
  using Operation = std::function<concurrency::Async<void>(concurrency::CancelToken)>;

  static std::shared_ptr<ClientSession> make(const concurrency::Executor& executor, SessionContext context,
                                             domain::ProtocolVersion version,
                                             std::shared_ptr<concurrency::TaskRegistry<domain::DeviceID>> tasks);
  ClientSession(concurrency::Badge<ClientSession>, const concurrency::Executor& executor, SessionContext context,
                domain::ProtocolVersion version, std::shared_ptr<concurrency::TaskRegistry<domain::DeviceID>> tasks);

  const domain::DeviceID& device() const { return context_.device; }
  const SessionContext& context() const { return context_; }
  const domain::ProtocolVersion& version() const { return version_; }

  // Starts the operation as a task of the session's device; nothing once the session is closed.
  concurrency::Async<void> run(Operation operation);
  concurrency::Async<std::int64_t> activeTaskCount();
  // Final: cancels the device's tasks and returns once they have ended.
  concurrency::Async<void> close();
  concurrency::Async<bool> closed();

 private:
  concurrency::Async<void> runOnStrand(Operation operation);
  concurrency::Async<void> closeOnStrand();
  bool closedOnStrand() const { return isClosed_; }

  const SessionContext context_;
  const domain::ProtocolVersion version_;
  std::shared_ptr<concurrency::TaskRegistry<domain::DeviceID>> tasks_;
  bool isClosed_ = false;
};

}  // namespace qv::agent
