// The in-memory key gate of the listener and the trust storage that keeps it current.
#include "Velmoran/app/PeerKeyGate.h"

namespace qv::app {

namespace {

std::string keyText(std::span<const std::uint8_t> key) { return std::string(key.begin(), key.end()); }

}  // namespace

bool PeerKeyGate::admits(std::span<const std::uint8_t> peerKey) const {
  {
    std::lock_guard lock(mutex_);
    if (trustedKeys_.contains(keyText(peerKey))) return true;
  }
  return pairingOpen_ && pairingOpen_();
}

void PeerKeyGate::trustedDevicesChanged(const std::vector<security::TrustedDevice>& devices) {
  std::set<std::string> keys;
  for (const auto& device : devices) {
    if (device.isTrusted()) keys.insert(keyText(device.signingPublicKey.span()));
  }
  std::lock_guard lock(mutex_);
  trustedKeys_ = std::move(keys);
}

std::expected<std::vector<security::TrustedDevice>, security::TrustStorageFailure> GatedTrustStorage::load() {
  auto loaded = base_->load();
  if (loaded) gate_->trustedDevicesChanged(*loaded);
  return loaded;
}

std::expected<void, security::TrustStorageFailure> GatedTrustStorage::save(
    const std::vector<security::TrustedDevice>& devices) {
  auto saved = base_->save(devices);
  // A list that could not be saved is not what the next start finds: the gate keeps the stored one.
  if (saved) gate_->trustedDevicesChanged(devices);
  return saved;
}

}  // namespace qv::app
