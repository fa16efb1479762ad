// The listener's answer to a peer key during the TLS handshake, which must come from memory at once:
// the keys of the unrevoked paired devices and whether the pairing window is open, kept in step with
// the trust store's storage and the connection authoriser's window.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "Concurrency/Async.h"
#include "SecurityKit/TrustStore.h"
#include "SecurityKit/WallClock.h"
#include "core/Bytes.h"
#include "core/Time.h"

namespace qv::agent {
class ConnectionAuthorizer;
}

namespace qv::app {

class PeerKeyGate {
 public:
  explicit PeerKeyGate(security::WallClock now) : now_(std::move(now)) {}

  // A key of an unrevoked paired device, or any key while the pairing window is open.
  bool admits(std::span<const std::uint8_t> peerKey) const;

  // The whole list as the trust store loaded or saved it.
  void trustedDevicesChanged(const std::vector<security::TrustedDevice>& devices);
  void pairingWindowOpened(Timestamp expiry);
  void pairingWindowClosed();

 private:
  security::WallClock now_;
  mutable std::mutex mutex_;
  std::set<std::string> trustedKeys_;
  std::optional<Timestamp> windowExpiry_;
};

// The trust store's storage, telling the gate about every list it loads or saves.
class GatedTrustStorage final : public security::TrustStorage {
 public:
  GatedTrustStorage(std::shared_ptr<security::TrustStorage> base, std::shared_ptr<PeerKeyGate> gate)
      : base_(std::move(base)), gate_(std::move(gate)) {}

  std::expected<std::vector<security::TrustedDevice>, security::TrustStorageFailure> load() override;
  std::expected<void, security::TrustStorageFailure> save(const std::vector<security::TrustedDevice>& devices) override;

 private:
  std::shared_ptr<security::TrustStorage> base_;
  std::shared_ptr<PeerKeyGate> gate_;
};

// Opens and closes the pairing window in the authoriser and the gate together, so the listener and
// the intake never disagree for longer than one call.
class PairingWindow {
 public:
  PairingWindow(std::shared_ptr<agent::ConnectionAuthorizer> authorizer, std::shared_ptr<PeerKeyGate> gate)
      : authorizer_(std::move(authorizer)), gate_(std::move(gate)) {}

  concurrency::Async<void> open(Timestamp expiry);
  concurrency::Async<void> close();

 private:
  std::shared_ptr<agent::ConnectionAuthorizer> authorizer_;
  std::shared_ptr<PeerKeyGate> gate_;
};

}  // namespace qv::app
