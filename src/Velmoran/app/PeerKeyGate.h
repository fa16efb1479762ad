// The listener's answer to a peer key during the TLS handshake, which must come from memory at once:
// the keys of the unrevoked paired devices, kept in step with the trust store's storage, and whether an
// invitation is outstanding. It only filters: the connection intake asks the authoriser about every
// peer the gate lets through.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "SecurityKit/TrustStore.h"
#include "core/Bytes.h"

namespace qv::app {

class PeerKeyGate {
 public:
  // Whether a device may come to pair now: an invitation is issued and neither used nor expired.
  using PairingOpen = std::function<bool()>;

  PeerKeyGate() = default;
  // Set once, while the agent is being composed, before any handshake.
  void setPairingOpen(PairingOpen pairingOpen) { pairingOpen_ = std::move(pairingOpen); }

  // A key of an unrevoked paired device, or any key while a device may come to pair.
  bool admits(std::span<const std::uint8_t> peerKey) const;

  // The whole list as the trust store loaded or saved it.
  void trustedDevicesChanged(const std::vector<security::TrustedDevice>& devices);

 private:
  PairingOpen pairingOpen_;
  mutable std::mutex mutex_;
  std::set<std::string> trustedKeys_;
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

}  // namespace qv::app
