// The trust store and its two storages.
#include "SecurityKit/TrustStore.h"

#include <algorithm>

#include "core/Coder.h"
#include "core/Error.h"
#include "core/Text.h"

namespace qv::security {

using platform::secret_status::itemNotFound;
using platform::secret_status::success;

std::expected<std::vector<TrustedDevice>, TrustStorageFailure> KeychainTrustStorage::load() {
  std::lock_guard lock(mutex_);
  const auto read = items_->read(service_, account_);
  if (read.status == itemNotFound) return std::vector<TrustedDevice>{};
  if (read.status != success) return std::unexpected(TrustStorageFailure::keychain(read.status));
  const auto text = std::string_view(reinterpret_cast<const char*>(read.data.reveal().data()), read.data.size());
  auto devices = qv::decodeText<std::vector<TrustedDevice>>(text, qv::CodingContext::seconds());
  if (!devices) return std::unexpected(TrustStorageFailure::malformed());
  return std::move(*devices);
}

std::expected<void, TrustStorageFailure> KeychainTrustStorage::save(const std::vector<TrustedDevice>& devices) {
  std::lock_guard lock(mutex_);
  auto text = qv::encodeText(devices, qv::CodingContext::seconds());
  // Every value of a record encodes; only text that is not UTF-8 (a name) can fail, and it is refused.
  if (!text) return std::unexpected(TrustStorageFailure::malformed());
  const auto status = platform::addOrUpdate(*items_, service_, account_, qv::Bytes::fromText(*text).span());
  if (status != success) return std::unexpected(TrustStorageFailure::keychain(status));
  return {};
}

std::expected<void, TrustStorageFailure> KeychainTrustStorage::destroy() {
  std::lock_guard lock(mutex_);
  const auto status = items_->remove(service_, account_);
  if (status != success && status != itemNotFound) return std::unexpected(TrustStorageFailure::keychain(status));
  return {};
}

std::expected<std::vector<TrustedDevice>, TrustStorageFailure> InMemoryTrustStorage::load() {
  std::lock_guard lock(mutex_);
  return devices_;
}

std::expected<void, TrustStorageFailure> InMemoryTrustStorage::save(const std::vector<TrustedDevice>& devices) {
  std::lock_guard lock(mutex_);
  devices_ = devices;
  return {};
}

TrustStore::Result<void> TrustStore::loadLocked() {
  if (isLoaded_) return {};
  auto loaded = QV_TRY(storage_->load());
  std::map<std::string, TrustedDevice> devices;
  // A list changed by hand may repeat an id; the last record of it wins.
  for (auto& device : loaded) devices.insert_or_assign(device.id.rawValue, std::move(device));
  devices_ = std::move(devices);
  isLoaded_ = true;
  return {};
}

TrustStore::Result<void> TrustStore::saveLocked() {
  std::vector<TrustedDevice> list;
  list.reserve(devices_.size());
  for (const auto& [id, device] : devices_) list.push_back(device);
  return storage_->save(list);
}

TrustStore::Result<void> TrustStore::loadIfNeeded() {
  std::lock_guard lock(mutex_);
  return loadLocked();
}

TrustStore::Result<std::vector<TrustedDevice>> TrustStore::allDevices() {
  std::lock_guard lock(mutex_);
  QV_TRY_VOID(loadLocked());
  std::vector<TrustedDevice> list;
  for (const auto& [id, device] : devices_) list.push_back(device);
  std::stable_sort(list.begin(), list.end(),
                   [](const TrustedDevice& a, const TrustedDevice& b) { return a.pairedAt < b.pairedAt; });
  return list;
}

TrustStore::Result<std::optional<TrustedDevice>> TrustStore::device(const DeviceID& id) {
  std::lock_guard lock(mutex_);
  QV_TRY_VOID(loadLocked());
  const auto found = devices_.find(id.rawValue);
  if (found == devices_.end()) return std::optional<TrustedDevice>{};
  return std::optional<TrustedDevice>(found->second);
}

TrustStore::Result<std::optional<TrustedDevice>> TrustStore::verify(ByteView signingPublicKey) {
  std::lock_guard lock(mutex_);
  QV_TRY_VOID(loadLocked());
  const auto found = devices_.find(security::deviceID(signingPublicKey).rawValue);
  if (found == devices_.end() || found->second.isRevoked ||
      !std::ranges::equal(found->second.signingPublicKey.span(), signingPublicKey))
    return std::optional<TrustedDevice>{};
  return std::optional<TrustedDevice>(found->second);
}

TrustStore::Result<void> TrustStore::store(const TrustedDevice& device) {
  std::lock_guard lock(mutex_);
  QV_TRY_VOID(loadLocked());
  mergeLocked(device);
  return saveLocked();
}

TrustStore::Result<bool> TrustStore::storeDelegate(const TrustedDevice& device) {
  QV_PRECONDITION(device.delegatedBy.has_value());
  std::lock_guard lock(mutex_);
  QV_TRY_VOID(loadLocked());
  // A revoked delegate stays revoked whatever its issuer submits: only pairing again or the owner lift it.
  if (const auto found = devices_.find(device.id.rawValue);
      found != devices_.end() && (found->second.delegatedBy != device.delegatedBy || found->second.isRevoked))
    return false;
  mergeLocked(device);
  QV_TRY_VOID(saveLocked());
  return true;
}

void TrustStore::mergeLocked(const TrustedDevice& device) {
  const auto found = devices_.find(device.id.rawValue);
  if (found == devices_.end()) {
    devices_.emplace(device.id.rawValue, device);
  } else {
    TrustedDevice merged = device;
    const TrustedDevice& old = found->second;
    merged.pairedAt = old.pairedAt;
    if (!merged.lastSeenAt) merged.lastSeenAt = old.lastSeenAt;
    if (!merged.localName) merged.localName = old.localName;
    merged.isRevoked = false;
    merged.revokedAt.reset();
    found->second = std::move(merged);
  }
}

TrustStore::Result<void> TrustStore::revoke(const DeviceID& id) {
  std::lock_guard lock(mutex_);
  QV_TRY_VOID(loadLocked());
  const auto found = devices_.find(id.rawValue);
  if (found == devices_.end() || found->second.isRevoked) return {};
  found->second.isRevoked = true;
  found->second.revokedAt = now_();
  return saveLocked();
}

TrustStore::Result<void> TrustStore::markSeen(const DeviceID& id) {
  std::lock_guard lock(mutex_);
  QV_TRY_VOID(loadLocked());
  const auto found = devices_.find(id.rawValue);
  if (found == devices_.end()) return {};
  found->second.lastSeenAt = now_();
  return saveLocked();
}

TrustStore::Result<void> TrustStore::rename(const DeviceID& id, std::optional<std::string> name) {
  std::lock_guard lock(mutex_);
  QV_TRY_VOID(loadLocked());
  const auto found = devices_.find(id.rawValue);
  if (found == devices_.end()) return {};
  std::optional<std::string> trimmed;
  if (name) {
    auto text = qv::text::trimSpacesAndNewlines(*name);
    if (!text.empty()) trimmed = std::move(text);
  }
  found->second.localName = std::move(trimmed);
  return saveLocked();
}

TrustStore::Result<void> TrustStore::updateCapabilities(CapabilitySet capabilities, const DeviceID& id) {
  std::lock_guard lock(mutex_);
  QV_TRY_VOID(loadLocked());
  const auto found = devices_.find(id.rawValue);
  if (found == devices_.end()) return {};
  found->second.capabilities = capabilities;
  return saveLocked();
}

TrustStore::Result<void> TrustStore::removeAll() {
  std::lock_guard lock(mutex_);
  devices_.clear();
  isLoaded_ = true;
  return saveLocked();
}

}  // namespace qv::security
