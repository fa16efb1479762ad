// Seats, the per-Hello delegation decision, and client sessions.
#include "AgentCore/ConnectionAcceptor.h"

namespace qv::agent {

using concurrency::Async;
using security::SecurityEvent;

std::int64_t ConnectionAcceptor::clampedDeviceLimit(std::int64_t stored) {
  if (stored < 1) return 1;
  if (stored == unlimited) return unlimited;
  return std::min(stored, largestDeviceLimit);
}

std::shared_ptr<ConnectionAcceptor> ConnectionAcceptor::make(const concurrency::Executor& executor,
                                                             std::shared_ptr<security::TrustStore> trustStore,
                                                             std::shared_ptr<security::SecurityAuditLog> auditLog,
                                                             std::int64_t sessionLimit, security::WallClock now,
                                                             std::shared_ptr<concurrency::BlockingIOExecutor> blocking) {
  return concurrency::makeActor<ConnectionAcceptor>(executor, std::move(trustStore), std::move(auditLog), sessionLimit,
                                                    std::move(now), std::move(blocking));
}

ConnectionAcceptor::ConnectionAcceptor(concurrency::Badge<ConnectionAcceptor>, const concurrency::Executor& executor,
                                       std::shared_ptr<security::TrustStore> trustStore,
                                       std::shared_ptr<security::SecurityAuditLog> auditLog, std::int64_t sessionLimit,
                                       security::WallClock now, std::shared_ptr<concurrency::BlockingIOExecutor> blocking)
    : Actor(executor),
      trustStore_(trustStore),
      auditLog_(std::move(auditLog)),
      sessionLimit_(sessionLimit),
      delegations_(std::move(trustStore), std::move(now)),
      blocking_(std::move(blocking)) {}

Async<void> ConnectionAcceptor::setSessionLimit(std::int64_t limit) {
  return onStrand(&ConnectionAcceptor::setSessionLimitOnStrand, limit);
}
Async<std::int64_t> ConnectionAcceptor::deviceLimit() { return onStrand(&ConnectionAcceptor::deviceLimitOnStrand); }
Async<std::int64_t> ConnectionAcceptor::sessionCount() { return onStrand(&ConnectionAcceptor::sessionCountOnStrand); }
Async<SeatReservation> ConnectionAcceptor::reserve(domain::DeviceID device) {
  return onStrand(&ConnectionAcceptor::reserveOnStrand, std::move(device));
}
Async<SeatRelease> ConnectionAcceptor::release(domain::DeviceID device) {
  return onStrand(&ConnectionAcceptor::releaseOnStrand, std::move(device));
}

SeatReservation ConnectionAcceptor::reserveOnStrand(domain::DeviceID device) {
  if (auto found = connections_.find(device); found != connections_.end()) {
    ++found->second;
    return SeatReservation::additional;
  }
  if (static_cast<std::int64_t>(connections_.size()) >= sessionLimit_) return SeatReservation::refused;
  connections_.emplace(std::move(device), 1);
  return SeatReservation::arrived;
}

SeatRelease ConnectionAcceptor::releaseOnStrand(domain::DeviceID device) {
  auto found = connections_.find(device);
  if (found == connections_.end()) return SeatRelease::stillConnected;
  if (found->second >= 2) {
    --found->second;
    return SeatRelease::stillConnected;
  }
  connections_.erase(found);
  return SeatRelease::departed;
}

namespace {

enum class AcceptanceFailure { accessRevoked, invalidDelegation };

// The rights a Hello's session gets from the device's record and the grant it presents.
std::expected<domain::CapabilitySet, AcceptanceFailure> grantedCapabilities(const security::TrustedDevice& record,
                                                                            const wire::Hello& hello,
                                                                            security::DelegationValidator& validator,
                                                                            security::SecurityAuditLog& auditLog) {
  if (!hello.delegation) {
    // A device paired on another device's grant must present it every time.
    if (record.delegatedBy) return std::unexpected(AcceptanceFailure::invalidDelegation);
    return record.capabilities;
  }
  auto grant = security::decodeDelegation(hello.delegation->asText());
  if (!grant) {
    (void)auditLog.record(SecurityEvent::Kind::authenticationFailed, SecurityEvent::Outcome::denied, record.id);
    return std::unexpected(AcceptanceFailure::invalidDelegation);
  }
  auto validated = validator.validate(*grant, record.signingPublicKey.span());
  if (!validated) {
    (void)auditLog.record(SecurityEvent::Kind::authenticationFailed, SecurityEvent::Outcome::denied, record.id);
    return std::unexpected(validated.error() == security::DelegationError::issuerRevoked
                               ? AcceptanceFailure::accessRevoked
                               : AcceptanceFailure::invalidDelegation);
  }
  return validated->capabilities & record.capabilities;
}

}  // namespace

Async<DelegationAdmission> ConnectionAcceptor::admitDelegation(domain::DeviceID device, wire::Hello hello,
                                                               bool admittedAsTrusted) {
  // Reads no seat state, so it runs beside the seat operations instead of on the strand.
  auto decide = [trustStore = trustStore_, auditLog = auditLog_, validator = delegations_,
                 device = std::move(device), hello = std::move(hello),
                 admittedAsTrusted]() mutable -> DelegationAdmission {
    auto record = trustStore->device(device);
    if (record && admittedAsTrusted && (!*record || (**record).isRevoked))
      return DelegationAdmissionCase::refused{std::string(ConnectionErrorCode::accessRevoked)};
    if (!record || !*record || (**record).isRevoked) return DelegationAdmissionCase::direct{};
    auto rights = grantedCapabilities(**record, hello, validator, *auditLog);
    if (!rights) {
      return DelegationAdmissionCase::refused{std::string(rights.error() == AcceptanceFailure::accessRevoked
                                                              ? ConnectionErrorCode::accessRevoked
                                                              : ConnectionErrorCode::delegationExpired)};
    }
    if ((**record).delegatedBy || hello.delegation) return DelegationAdmissionCase::delegated{*rights};
    return DelegationAdmissionCase::direct{};
  };
  auto decided = co_await blocking_->run(std::move(decide));
  // Only a cancelled decision has no answer; refusing is the safe reading of it.
  if (!decided) co_return DelegationAdmissionCase::refused{std::string(ConnectionErrorCode::delegationExpired)};
  co_return std::move(*decided);
}

std::shared_ptr<ClientSession> ClientSession::make(const concurrency::Executor& executor, SessionContext context,
                                                   domain::ProtocolVersion version,
                                                   std::shared_ptr<concurrency::TaskRegistry<domain::DeviceID>> tasks) {
  return concurrency::makeActor<ClientSession>(executor, std::move(context), version, std::move(tasks));
}

ClientSession::ClientSession(concurrency::Badge<ClientSession>, const concurrency::Executor& executor,
                             SessionContext context, domain::ProtocolVersion version,
                             std::shared_ptr<concurrency::TaskRegistry<domain::DeviceID>> tasks)
    : Actor(executor), context_(std::move(context)), version_(version), tasks_(std::move(tasks)) {}

Async<void> ClientSession::run(Operation operation) { return onStrand(&ClientSession::runOnStrand, std::move(operation)); }
Async<std::int64_t> ClientSession::activeTaskCount() {
  auto tasks = tasks_;
  co_return co_await tasks->count(context_.device);
}
Async<void> ClientSession::close() { return onStrand(&ClientSession::closeOnStrand); }
Async<bool> ClientSession::closed() { return onStrand(&ClientSession::closedOnStrand); }

Async<void> ClientSession::runOnStrand(Operation operation) {
  if (isClosed_) co_return;
  co_await tasks_->spawn(context_.device, std::move(operation));
}

Async<void> ClientSession::closeOnStrand() {
  if (isClosed_) co_return;
  isClosed_ = true;
  // The registry forgets the device's tasks at once and cancels them; they end when they notice.
  co_await tasks_->cancelAll(context_.device);
}

}  // namespace qv::agent
