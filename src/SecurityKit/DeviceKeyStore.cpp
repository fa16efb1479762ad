// The device key stores and the device identity.
#include "SecurityKit/DeviceKeyStore.h"

#include "SecurityKit/Crypto.h"
#include "core/Coder.h"
#include "core/Error.h"

namespace qv::security {
namespace {

using platform::secret_status::itemNotFound;
using platform::secret_status::success;

// A decoded base64 scalar that is wiped when it goes out of scope.
struct WipedBytes {
  qv::Bytes bytes;
  ~WipedBytes() { crypto::wipe(bytes.data); }
};

std::optional<qv::Bytes> scalarField(const qv::Json& json, const char* key) {
  const auto member = json.find(key);
  if (member == json.end() || !member->is_string()) return std::nullopt;
  return qv::base64Decode(member->get_ref<const std::string&>());
}

// The item's data: {"signing": base64, "agreement": base64} of the raw scalars, compact.
qv::SecretBytes recordData(const SoftwareKeyPair& pair) {
  const auto [signing, agreement] = pair.rawRepresentation();
  std::string json = "{\"signing\":\"" + qv::base64Encode(signing) + "\",\"agreement\":\"" +
                     qv::base64Encode(agreement) + "\"}";
  auto data = qv::SecretBytes::fromText(json);
  crypto::wipe(json);
  return data;
}

}  // namespace

std::expected<KeyPairHandle, KeyStoreFailure> InMemoryKeyStore::loadOrCreate() {
  std::lock_guard lock(mutex_);
  if (!pair_) pair_ = SoftwareKeyPair::generate();
  return pair_;
}

std::expected<KeyPairHandle, KeyStoreFailure> InMemoryKeyStore::loadIfPresent() {
  std::lock_guard lock(mutex_);
  return pair_;
}

std::expected<void, KeyStoreFailure> InMemoryKeyStore::destroy() {
  std::lock_guard lock(mutex_);
  pair_.reset();
  return {};
}

std::expected<KeyPairHandle, KeyStoreFailure> KeychainKeyStore::readPair() {
  const auto read = items_->read(service_, account_);
  if (read.status == itemNotFound) return KeyPairHandle{};
  if (read.status != success) return std::unexpected(KeyStoreFailure::keychain(read.status));
  const auto text = std::string_view(reinterpret_cast<const char*>(read.data.reveal().data()), read.data.size());
  auto json = qv::parseJson(text);
  if (!json || !json->is_object()) return std::unexpected(KeyStoreFailure::malformed());
  auto signing = scalarField(*json, "signing");
  auto agreement = scalarField(*json, "agreement");
  // The parsed document holds the scalars' text too.
  for (auto& [key, value] : json->items())
    if (value.is_string()) crypto::wipe(value.get_ref<std::string&>());
  if (!signing || !agreement) return std::unexpected(KeyStoreFailure::malformed());
  const WipedBytes signingRaw{std::move(*signing)};
  const WipedBytes agreementRaw{std::move(*agreement)};
  auto pair = SoftwareKeyPair::fromRaw(signingRaw.bytes.span(), agreementRaw.bytes.span());
  if (!pair) return std::unexpected(KeyStoreFailure::unusable());
  return KeyPairHandle(std::move(*pair));
}

std::expected<void, KeyStoreFailure> KeychainKeyStore::write(const SoftwareKeyPair& pair) {
  const auto data = recordData(pair);
  const auto status = platform::addOrUpdate(*items_, service_, account_, data.reveal());
  if (status != success) return std::unexpected(KeyStoreFailure::keychain(status));
  return {};
}

std::expected<KeyPairHandle, KeyStoreFailure> KeychainKeyStore::loadOrCreate() {
  std::lock_guard lock(mutex_);
  auto found = readPair();
  if (!found || *found) return found;
  auto pair = SoftwareKeyPair::generate();
  QV_TRY_VOID(write(*pair));
  return KeyPairHandle(std::move(pair));
}

std::expected<KeyPairHandle, KeyStoreFailure> KeychainKeyStore::loadIfPresent() {
  std::lock_guard lock(mutex_);
  return readPair();
}

std::expected<void, KeyStoreFailure> KeychainKeyStore::destroy() {
  std::lock_guard lock(mutex_);
  const auto status = items_->remove(service_, account_);
  if (status != success && status != itemNotFound) return std::unexpected(KeyStoreFailure::keychain(status));
  return {};
}

SecureEnclaveKeyStore::SecureEnclaveKeyStore(std::string service, std::shared_ptr<DeviceKeyStore> fallback,
                                             std::shared_ptr<HardwareKeyBackend> backend)
    : label_("com.korvell.quorvantel.device." + service), fallback_(std::move(fallback)), backend_(std::move(backend)) {}

std::expected<KeyPairHandle, KeyStoreFailure> SecureEnclaveKeyStore::loadOrCreate() {
  const bool hardware = backend_->isAvailable();
  if (hardware)
    if (auto pair = backend_->loadPair(label_)) return pair;
  auto existing = fallback_->loadIfPresent();
  if (!existing || *existing) return existing;
  if (hardware)
    if (auto pair = backend_->createPair(label_)) return pair;
  return fallback_->loadOrCreate();
}

std::expected<KeyPairHandle, KeyStoreFailure> SecureEnclaveKeyStore::loadIfPresent() {
  if (backend_->isAvailable())
    if (auto pair = backend_->loadPair(label_)) return pair;
  return fallback_->loadIfPresent();
}

std::expected<void, KeyStoreFailure> SecureEnclaveKeyStore::destroy() {
  backend_->deleteKeys(label_);
  return fallback_->destroy();
}

std::optional<std::string_view> SecureEnclaveKeyStore::storageNotice(const DeviceKeyPair& pair) {
  if (pair.isHardwareBacked()) return std::nullopt;
  return "The device key is stored in software: this computer has no hardware key store.";
}

std::expected<KeyPairHandle, KeyStoreFailure> DeviceIdentity::keyPair() {
  std::lock_guard lock(mutex_);
  if (cached_) return cached_;
  cached_ = QV_TRY(store_->loadOrCreate());
  return cached_;
}

std::expected<DeviceID, KeyStoreFailure> DeviceIdentity::deviceID() {
  const auto pair = QV_TRY(keyPair());
  return security::deviceID(pair->signingPublicKey().span());
}

std::expected<void, KeyStoreFailure> DeviceIdentity::destroy() {
  std::lock_guard lock(mutex_);
  cached_.reset();
  return store_->destroy();
}

}  // namespace qv::security
