// The first question asked of every incoming connection, during its TLS handshake: may the peer with
// this signing key talk to the agent at all? Also holds the owner's pairing window.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <variant>

#include "Concurrency/Actor.h"
#include "Concurrency/Badge.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "core/Bytes.h"
#include "SecurityKit/SecurityAuditLog.h"
#include "SecurityKit/TrustStore.h"
#include "SecurityKit/WallClock.h"

namespace qv::agent {

namespace AdmissionCase {
// A paired device that is not revoked.
struct trusted {
  domain::DeviceID device;
  friend bool operator==(const trusted&, const trusted&) = default;
};
// No paired device, but the pairing window is open.
struct pairing {
  friend bool operator==(const pairing&, const pairing&) = default;
};
struct denied {
  enum class Denial { notPaired, accessRevoked };
  Denial reason = Denial::notPaired;
  friend bool operator==(const denied&, const denied&) = default;
};
}  // namespace AdmissionCase

using Admission = std::variant<AdmissionCase::trusted, AdmissionCase::pairing, AdmissionCase::denied>;

constexpr bool allowsConnection(const Admission& admission) {
  return !std::holds_alternative<AdmissionCase::denied>(admission);
}

class ConnectionAuthorizer final : public concurrency::Actor, public std::enable_shared_from_this<ConnectionAuthorizer> {
 public:
  static std::shared_ptr<ConnectionAuthorizer> make(const concurrency::Executor& executor,
                                                    std::shared_ptr<security::TrustStore> trustStore,
                                                    std::shared_ptr<security::SecurityAuditLog> auditLog,
                                                    security::WallClock now,
                                                    std::shared_ptr<concurrency::BlockingIOExecutor> blocking);
  ConnectionAuthorizer(concurrency::Badge<ConnectionAuthorizer>, const concurrency::Executor& executor,
                       std::shared_ptr<security::TrustStore> trustStore,
                       std::shared_ptr<security::SecurityAuditLog> auditLog, security::WallClock now,
                       std::shared_ptr<concurrency::BlockingIOExecutor> blocking);

  // Until `expiry` (not checked to lie ahead); opening again replaces the moment.
  concurrency::Async<void> openPairingWindow(Timestamp expiry);
  concurrency::Async<void> closePairingWindow();
  // Open strictly before the expiry.
  concurrency::Async<bool> isPairingWindowOpen();
  // Never fails: what cannot be read counts as absent. Refusals and pairing admissions are audited.
  concurrency::Async<Admission> admit(qv::Bytes signingPublicKey);
  // A key the listener refused in its handshake: audited as a refusal, never as a pairing.
  concurrency::Async<void> noteRefusal(qv::Bytes signingPublicKey);

  // Refusals are audited once per key and minute, the repeats counted into one more entry when the
  // minute has passed, and no more than this many entries a minute: any host can make a handshake fail,
  // and the audit trail is kept for the owner, not filled by strangers.
  static constexpr std::chrono::seconds refusalPeriod{60};
  static constexpr std::int64_t refusalEntriesPerPeriod = 60;
  static constexpr std::size_t refusalKeysPerPeriod = 4096;

 private:
  void openOnStrand(Timestamp expiry) { pairingWindowExpiry_ = expiry; }
  void closeOnStrand() { pairingWindowExpiry_.reset(); }
  bool isOpenOnStrand() const;
  concurrency::Async<Admission> admitOnStrand(qv::Bytes signingPublicKey);
  concurrency::Async<void> noteRefusalOnStrand(qv::Bytes signingPublicKey);
  // Writes what the coalescing lets through for one refusal of `device`.
  concurrency::Async<void> auditRefusal(domain::DeviceID device);
  bool takeEntry();

  std::shared_ptr<security::TrustStore> trustStore_;
  std::shared_ptr<security::SecurityAuditLog> auditLog_;
  security::WallClock now_;
  std::shared_ptr<concurrency::BlockingIOExecutor> blocking_;
  std::optional<Timestamp> pairingWindowExpiry_;
  Timestamp refusalPeriodStart_{};
  std::int64_t refusalEntries_ = 0;
  // Refusals of each key in this period beyond the one written.
  std::map<std::string, std::int64_t> repeatedRefusals_;
};

}  // namespace qv::agent
