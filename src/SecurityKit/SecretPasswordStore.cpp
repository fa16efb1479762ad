// The password store over the secret items: password and marker items, presence on every read, and the
// mapping of item statuses to password failures.
#include "SecurityKit/SecretPasswordStore.h"

#include <array>

#include "platform/secrets/SecretStore.h"

namespace qv::security {

namespace {

using Kind = SecretPasswordFailure::Kind;
namespace status = platform::secret_status;

SecretPasswordFailure itemFailure(std::int32_t code) {
  return SecretPasswordFailure{Kind::keychainFailure, code};
}

std::string markerOf(const DeviceID& agent) {
  return agent.rawValue + std::string(SecretPasswordStore::markerSuffix);
}

}  // namespace

bool SecretPasswordStore::hasMarkerLocked(const DeviceID& agent) {
  return items_->read(service_, markerOf(agent)).status == status::success;
}

bool SecretPasswordStore::hasPassword(const DeviceID& agent) {
  std::lock_guard lock(mutex_);
  return hasMarkerLocked(agent);
}

std::expected<std::optional<qv::SecretBytes>, SecretPasswordFailure> SecretPasswordStore::password(
    const DeviceID& agent, std::string_view reason) {
  std::lock_guard lock(mutex_);
  auto read = items_->read(service_, agent.rawValue);
  if (read.status == status::itemNotFound) {
    if (hasMarkerLocked(agent)) return std::unexpected(SecretPasswordFailure{Kind::recordInvalidated, 0});
    return std::optional<qv::SecretBytes>();
  }
  if (read.status != status::success) return std::unexpected(itemFailure(read.status));
  // Asked anew for every read: an earlier answer is never reused.
  const Presence presence = confirmPresence_ ? confirmPresence_(reason) : Presence::notConfirmed;
  if (presence == Presence::cancelled) return std::unexpected(SecretPasswordFailure{Kind::cancelled, 0});
  if (presence != Presence::confirmed) return std::unexpected(SecretPasswordFailure{Kind::notConfirmed, 0});
  return std::optional<qv::SecretBytes>(std::move(read.data));
}

std::expected<void, SecretPasswordFailure> SecretPasswordStore::addOrReplaceLocked(
    const std::string& account, std::span<const std::uint8_t> data) {
  std::int32_t added = items_->add(service_, account, data);
  if (added == status::duplicateItem) {
    (void)items_->remove(service_, account);
    added = items_->add(service_, account, data);
  }
  if (added != status::success) return std::unexpected(itemFailure(added));
  return {};
}

std::expected<void, SecretPasswordFailure> SecretPasswordStore::save(const qv::SecretBytes& password,
                                                                     const DeviceID& agent) {
  if (password.empty()) return {};
  std::lock_guard lock(mutex_);
  if (auto stored = addOrReplaceLocked(agent.rawValue, password.reveal()); !stored) return stored;
  static constexpr std::array<std::uint8_t, 1> marker{0x01};
  return addOrReplaceLocked(markerOf(agent), marker);
}

void SecretPasswordStore::forget(const DeviceID& agent) {
  std::lock_guard lock(mutex_);
  (void)items_->remove(service_, agent.rawValue);
  (void)items_->remove(service_, markerOf(agent));
}

void SecretPasswordStore::forgetAll() {
  std::lock_guard lock(mutex_);
  auto accounts = items_->accounts(service_);
  if (!accounts) return;
  for (const auto& account : *accounts) (void)items_->remove(service_, account);
}

}  // namespace qv::security
