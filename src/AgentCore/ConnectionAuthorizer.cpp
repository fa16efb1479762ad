// Admission of a presented key: trusted, let through to pairing, or refused with an audit entry.
#include "AgentCore/ConnectionAuthorizer.h"

#include "SecurityKit/DeviceKeyPair.h"

namespace qv::agent {

using concurrency::Async;
using security::SecurityEvent;

std::shared_ptr<ConnectionAuthorizer> ConnectionAuthorizer::make(
    const concurrency::Executor& executor, std::shared_ptr<security::TrustStore> trustStore,
    std::shared_ptr<security::SecurityAuditLog> auditLog, security::WallClock now,
    std::shared_ptr<concurrency::BlockingIOExecutor> blocking) {
  return concurrency::makeActor<ConnectionAuthorizer>(executor, std::move(trustStore), std::move(auditLog),
                                                      std::move(now), std::move(blocking));
}

ConnectionAuthorizer::ConnectionAuthorizer(concurrency::Badge<ConnectionAuthorizer>,
                                           const concurrency::Executor& executor,
                                           std::shared_ptr<security::TrustStore> trustStore,
                                           std::shared_ptr<security::SecurityAuditLog> auditLog,
                                           security::WallClock now,
                                           std::shared_ptr<concurrency::BlockingIOExecutor> blocking)
    : Actor(executor),
      trustStore_(std::move(trustStore)),
      auditLog_(std::move(auditLog)),
      now_(std::move(now)),
      blocking_(std::move(blocking)) {}

Async<void> ConnectionAuthorizer::openPairingWindow(Timestamp expiry) {
  return onStrand(&ConnectionAuthorizer::openOnStrand, expiry);
}
Async<void> ConnectionAuthorizer::closePairingWindow() { return onStrand(&ConnectionAuthorizer::closeOnStrand); }
Async<bool> ConnectionAuthorizer::isPairingWindowOpen() { return onStrand(&ConnectionAuthorizer::isOpenOnStrand); }
Async<Admission> ConnectionAuthorizer::admit(qv::Bytes signingPublicKey) {
  return onStrand(&ConnectionAuthorizer::admitOnStrand, std::move(signingPublicKey));
}
Async<void> ConnectionAuthorizer::noteRefusal(qv::Bytes signingPublicKey) {
  return onStrand(&ConnectionAuthorizer::noteRefusalOnStrand, std::move(signingPublicKey));
}

bool ConnectionAuthorizer::isOpenOnStrand() const { return pairingWindowExpiry_ && now_() < *pairingWindowExpiry_; }

Async<Admission> ConnectionAuthorizer::admitOnStrand(qv::Bytes signingPublicKey) {
  // The window is read once, before anything suspends.
  const bool windowOpen = isOpenOnStrand();
  const qv::Bytes key = std::move(signingPublicKey);
  auto decide = [trustStore = trustStore_, auditLog = auditLog_, windowOpen, key]() -> Admission {
    auto verified = trustStore->verify(key.span());
    if (verified && *verified) {
      // A last-seen time that cannot be saved changes nothing.
      (void)trustStore->markSeen((**verified).id);
      return AdmissionCase::trusted{(**verified).id};
    }
    const auto device = security::deviceID(key.span());
    // The window comes before revocation: a revoked device may pair again while it is open.
    if (windowOpen) {
      (void)auditLog->record(SecurityEvent::Kind::pairingStarted, SecurityEvent::Outcome::succeeded, device);
      return AdmissionCase::pairing{};
    }
    auto record = trustStore->device(device);
    const bool revoked = record && *record && (**record).isRevoked;
    return AdmissionCase::denied{revoked ? AdmissionCase::denied::Denial::accessRevoked
                                         : AdmissionCase::denied::Denial::notPaired};
  };
  auto decided = co_await blocking_->run(std::move(decide));
  const Admission admission =
      decided ? std::move(*decided)
              : Admission(AdmissionCase::denied{AdmissionCase::denied::Denial::notPaired});
  if (std::holds_alternative<AdmissionCase::denied>(admission))
    co_await auditRefusal(security::deviceID(key.span()));
  co_return admission;
}

Async<void> ConnectionAuthorizer::noteRefusalOnStrand(qv::Bytes signingPublicKey) {
  co_await auditRefusal(security::deviceID(signingPublicKey.span()));
}

bool ConnectionAuthorizer::takeEntry() {
  if (refusalEntries_ >= refusalEntriesPerPeriod) return false;
  ++refusalEntries_;
  return true;
}

Async<void> ConnectionAuthorizer::auditRefusal(domain::DeviceID device) {
  const Timestamp now = now_();
  using Line = std::pair<domain::DeviceID, std::optional<std::int64_t>>;
  std::vector<Line> lines;
  if (now - refusalPeriodStart_ >= refusalPeriod || now < refusalPeriodStart_) {
    // The period's repeats are written as it closes, one line per key with its count.
    auto repeated = std::exchange(repeatedRefusals_, {});
    refusalPeriodStart_ = now;
    refusalEntries_ = 0;
    for (const auto& [id, count] : repeated) {
      if (count > 0 && takeEntry()) lines.emplace_back(domain::DeviceID(id), count);
    }
  }
  // Keys beyond the bound in one period are past the entry limit anyway.
  if (repeatedRefusals_.size() >= refusalKeysPerPeriod && !repeatedRefusals_.contains(device.rawValue))
    co_return;
  auto [found, isFirst] = repeatedRefusals_.try_emplace(device.rawValue, 0);
  if (!isFirst || !takeEntry()) {
    ++found->second;
  } else {
    lines.emplace_back(device, std::nullopt);
  }
  if (lines.empty()) co_return;
  auto write = [auditLog = auditLog_, lines = std::move(lines)]() {
    for (const auto& [id, repeats] : lines) (void)auditLog->recordRefusal(id, repeats);
  };
  co_await blocking_->run(std::move(write));
}

}  // namespace qv::agent
