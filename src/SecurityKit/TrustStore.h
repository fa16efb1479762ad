// Paired devices: their records, the trust store that keeps them and the storages behind it.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "SecurityKit/DeviceKeyPair.h"
#include "SecurityKit/WallClock.h"
#include "core/Bytes.h"
#include "core/Error.h"
#include "core/Enum.h"
#include "core/Record.h"
#include "core/Time.h"
#include "domain/CapabilitySet.h"
#include "platform/secrets/SecretStore.h"

namespace qv::security {

using qv::domain::CapabilitySet;

QV_ENUM(DeviceKind, iPhone, iPad, mac, watch)

struct TrustedDevice {
  // Derived from `signingPublicKey` for every record the agent makes.
  DeviceID id;
  DeviceKind kind = DeviceKind::iPhone;
  // The name the device gave for itself.
  std::string displayName;
  qv::Bytes signingPublicKey;
  qv::Bytes agreementPublicKey;
  // Never changed once the device is first trusted.
  qv::Timestamp pairedAt{};
  std::optional<qv::Timestamp> lastSeenAt;
  bool isRevoked = false;
  std::optional<qv::Timestamp> revokedAt;
  CapabilitySet capabilities;
  // The issuer of the delegation a device joined through; absent for a device paired directly.
  std::optional<DeviceID> delegatedBy;
  // The owner's own name for the device; never empty.
  std::optional<std::string> localName;

  const std::string& name() const { return localName ? *localName : displayName; }
  bool isTrusted() const { return !isRevoked; }

  friend bool operator==(const TrustedDevice&, const TrustedDevice&) = default;
};

QV_RECORD(TrustedDevice, id, kind, displayName, signingPublicKey, agreementPublicKey, pairedAt, lastSeenAt, isRevoked,
          revokedAt, capabilities, delegatedBy, localName)

// A storage that cannot be read or written: the secret store's status, or an item that is not a list.
struct TrustStorageFailure {
  QV_NESTED_ENUM(Kind, keychainFailure, malformedRecord)
  Kind kind = Kind::keychainFailure;
  std::int32_t status = 0;

  static TrustStorageFailure keychain(std::int32_t status) { return {Kind::keychainFailure, status}; }
  static TrustStorageFailure malformed() { return {Kind::malformedRecord, 0}; }
  friend bool operator==(const TrustStorageFailure&, const TrustStorageFailure&) = default;
};
qv::ErrorInfo errorInfo(const TrustStorageFailure& failure);

class TrustStorage {
 public:
  virtual ~TrustStorage() = default;
  // The stored list; empty when nothing was ever stored.
  virtual std::expected<std::vector<TrustedDevice>, TrustStorageFailure> load() = 0;
  // Replaces the stored list with this one.
  virtual std::expected<void, TrustStorageFailure> save(const std::vector<TrustedDevice>& devices) = 0;
};

// The list as one secret item holding a JSON array, dates as seconds since 1970.
class KeychainTrustStorage final : public TrustStorage {
 public:
  KeychainTrustStorage(std::shared_ptr<platform::SecretItems> items, std::string service, std::string account)
      : items_(std::move(items)), service_(std::move(service)), account_(std::move(account)) {}

  // The agent's item: the same service as its device identity.
  static constexpr std::string_view agentService = "com.korvell.quorvantel.agent";
  static constexpr std::string_view agentAccount = "trusted-devices";

  std::expected<std::vector<TrustedDevice>, TrustStorageFailure> load() override;
  std::expected<void, TrustStorageFailure> save(const std::vector<TrustedDevice>& devices) override;
  std::expected<void, TrustStorageFailure> destroy();

 private:
  std::mutex mutex_;
  std::shared_ptr<platform::SecretItems> items_;
  std::string service_;
  std::string account_;
};

class InMemoryTrustStorage final : public TrustStorage {
 public:
  explicit InMemoryTrustStorage(std::vector<TrustedDevice> seeded = {}) : devices_(std::move(seeded)) {}
  std::expected<std::vector<TrustedDevice>, TrustStorageFailure> load() override;
  std::expected<void, TrustStorageFailure> save(const std::vector<TrustedDevice>& devices) override;

 private:
  std::mutex mutex_;
  std::vector<TrustedDevice> devices_;
};

// Every device ever paired with this computer, revoked ones included. Loaded lazily on first use (a
// failed load is tried again by the next call) and written back whole after every change; a failed
// save keeps the change in memory for the next save. Thread-safe; calls may touch the disk.
class TrustStore {
 public:
  TrustStore(std::shared_ptr<TrustStorage> storage, WallClock now) : storage_(std::move(storage)), now_(std::move(now)) {}

  template <class T>
  using Result = std::expected<T, TrustStorageFailure>;

  // Sorted by `pairedAt`, oldest first.
  Result<std::vector<TrustedDevice>> allDevices();
  Result<std::optional<TrustedDevice>> device(const DeviceID& id);
  // The unrevoked device whose signing key is exactly this key.
  Result<std::optional<TrustedDevice>> verify(ByteView signingPublicKey);
  // Inserts a record, or re-pairs an existing one: it keeps its `pairedAt`, and its `lastSeenAt` and
  // `localName` where the new record has none, and is no longer revoked.
  Result<void> store(const TrustedDevice& device);
  // store() for a device admitted through a delegation (its `delegatedBy` set), in one step with the check
  // that its identifier is not a directly paired device nor another issuer's delegate: false, and
  // nothing changed, when it is.
  Result<bool> storeDelegate(const TrustedDevice& device);
  // Marks the device revoked once; the first revocation time stays.
  Result<void> revoke(const DeviceID& id);
  Result<void> markSeen(const DeviceID& id);
  // A blank or absent name clears the local name; others are stored trimmed.
  Result<void> rename(const DeviceID& id, std::optional<std::string> name);
  Result<void> updateCapabilities(CapabilitySet capabilities, const DeviceID& id);
  // Forgets every record without reading the storage first.
  Result<void> removeAll();
  Result<void> loadIfNeeded();

 private:
  Result<void> loadLocked();
  Result<void> saveLocked();
  void mergeLocked(const TrustedDevice& device);

  std::mutex mutex_;
  std::shared_ptr<TrustStorage> storage_;
  WallClock now_;
  std::map<std::string, TrustedDevice> devices_;
  bool isLoaded_ = false;
};

}  // namespace qv::security
