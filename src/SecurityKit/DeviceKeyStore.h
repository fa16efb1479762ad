// Where the device key pair lives: in memory, in the secret store, or in a hardware key store with the
// secret store as fallback; and the device identity that caches the pair.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "SecurityKit/DeviceKeyPair.h"
#include "core/Enum.h"
#include "core/Error.h"
#include "platform/secrets/SecretStore.h"

namespace qv::security {

using KeyPairHandle = std::shared_ptr<const DeviceKeyPair>;

// What a key store reports: a secret-store status, an item that does not hold a key record, or a record
// whose scalars are not usable P-256 keys (the key pair's `notFound`).
struct KeyStoreFailure {
  QV_NESTED_ENUM(Kind, keychainFailure, malformedRecord, unusableKey)
  Kind kind = Kind::keychainFailure;
  std::int32_t status = 0;

  static KeyStoreFailure keychain(std::int32_t status) { return {Kind::keychainFailure, status}; }
  static KeyStoreFailure malformed() { return {Kind::malformedRecord, 0}; }
  static KeyStoreFailure unusable() { return {Kind::unusableKey, 0}; }
  friend bool operator==(const KeyStoreFailure&, const KeyStoreFailure&) = default;
};
qv::ErrorInfo errorInfo(const KeyStoreFailure& failure);

// Keeps one device key pair. Synchronous and thread-safe; the persistent stores touch the disk.
class DeviceKeyStore {
 public:
  virtual ~DeviceKeyStore() = default;
  // The stored pair, created and stored first when there is none.
  virtual std::expected<KeyPairHandle, KeyStoreFailure> loadOrCreate() = 0;
  // The stored pair, or null; never creates.
  virtual std::expected<KeyPairHandle, KeyStoreFailure> loadIfPresent() = 0;
  virtual std::expected<void, KeyStoreFailure> destroy() = 0;
};

class InMemoryKeyStore final : public DeviceKeyStore {
 public:
  explicit InMemoryKeyStore(std::shared_ptr<const SoftwareKeyPair> seeded = nullptr) : pair_(std::move(seeded)) {}
  std::expected<KeyPairHandle, KeyStoreFailure> loadOrCreate() override;
  std::expected<KeyPairHandle, KeyStoreFailure> loadIfPresent() override;
  std::expected<void, KeyStoreFailure> destroy() override;

 private:
  std::mutex mutex_;
  std::shared_ptr<const SoftwareKeyPair> pair_;
};

// A software pair kept as one secret item: the JSON {"signing": base64, "agreement": base64} of the two
// raw scalars, written compact.
class KeychainKeyStore final : public DeviceKeyStore {
 public:
  KeychainKeyStore(std::shared_ptr<platform::SecretItems> items, std::string service, std::string account)
      : items_(std::move(items)), service_(std::move(service)), account_(std::move(account)) {}

  // The agent's own item: its bundle identifier as service.
  static constexpr std::string_view agentService = "com.korvell.quorvantel.agent";
  static constexpr std::string_view agentAccount = "device-identity";

  const std::string& serviceName() const { return service_; }

  std::expected<KeyPairHandle, KeyStoreFailure> loadOrCreate() override;
  std::expected<KeyPairHandle, KeyStoreFailure> loadIfPresent() override;
  std::expected<void, KeyStoreFailure> destroy() override;

 private:
  std::expected<KeyPairHandle, KeyStoreFailure> readPair();
  std::expected<void, KeyStoreFailure> write(const SoftwareKeyPair& pair);

  std::mutex mutex_;
  std::shared_ptr<platform::SecretItems> items_;
  std::string service_;
  std::string account_;
};

// Keys held by hardware that never lets them go. Every failure is an absent pair.
class HardwareKeyBackend {
 public:
  virtual ~HardwareKeyBackend() = default;
  virtual bool isAvailable() const = 0;
  // The two keys under this label, or null.
  virtual KeyPairHandle loadPair(const std::string& label) = 0;
  // Creates both keys, or none of them (a lone signing key is removed); null on failure.
  virtual KeyPairHandle createPair(const std::string& label) = 0;
  virtual void deleteKeys(const std::string& label) = 0;
};

// This computer has no hardware key store: the software pair of the fallback is always the one used.
class UnavailableHardwareKeyBackend final : public HardwareKeyBackend {
 public:
  bool isAvailable() const override { return false; }
  KeyPairHandle loadPair(const std::string&) override { return nullptr; }
  KeyPairHandle createPair(const std::string&) override { return nullptr; }
  void deleteKeys(const std::string&) override {}
};

// Prefers hardware keys and falls back to another store. A software pair already in the fallback is
// kept even when hardware becomes available, so the device identifier never changes under the owner.
class SecureEnclaveKeyStore final : public DeviceKeyStore {
 public:
  SecureEnclaveKeyStore(std::string service, std::shared_ptr<DeviceKeyStore> fallback,
                        std::shared_ptr<HardwareKeyBackend> backend);

  // "com.korvell.quorvantel.device." followed by the service.
  const std::string& keyLabel() const { return label_; }

  std::expected<KeyPairHandle, KeyStoreFailure> loadOrCreate() override;
  std::expected<KeyPairHandle, KeyStoreFailure> loadIfPresent() override;
  std::expected<void, KeyStoreFailure> destroy() override;

  // What the owner is told when the device key is not held by hardware; none when it is.
  static std::optional<std::string_view> storageNotice(const DeviceKeyPair& pair);

 private:
  std::string label_;
  std::shared_ptr<DeviceKeyStore> fallback_;
  std::shared_ptr<HardwareKeyBackend> backend_;
};

// The device's own key pair and identifier, read from its store on first use and cached until destroy().
class DeviceIdentity {
 public:
  explicit DeviceIdentity(std::shared_ptr<DeviceKeyStore> store) : store_(std::move(store)) {}

  std::expected<KeyPairHandle, KeyStoreFailure> keyPair();
  std::expected<DeviceID, KeyStoreFailure> deviceID();
  // Forgets the cached pair, then removes the stored one; the next keyPair() creates a new identity.
  std::expected<void, KeyStoreFailure> destroy();

  static DeviceID deviceID(ByteView signingPublicKey) { return security::deviceID(signingPublicKey); }

 private:
  std::mutex mutex_;
  std::shared_ptr<DeviceKeyStore> store_;
  KeyPairHandle cached_;
};

}  // namespace qv::security
