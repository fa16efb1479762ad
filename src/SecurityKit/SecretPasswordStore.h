// Passwords kept per agent behind the owner's presence check: the store over the secret items, and the
// one for machines where nothing may be stored.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "SecurityKit/DeviceKeyPair.h"
#include "core/Bytes.h"
#include "core/Error.h"
#include "core/Enum.h"

namespace qv::platform {
class SecretItems;
}

namespace qv::security {

struct SecretPasswordFailure {
  QV_NESTED_ENUM(Kind, keychainFailure, cancelled, notConfirmed, recordInvalidated, protectionUnavailable)
  Kind kind = Kind::protectionUnavailable;
  // For keychainFailure: the status.
  std::int32_t status = 0;
  friend bool operator==(const SecretPasswordFailure&, const SecretPasswordFailure&) = default;
};
qv::ErrorInfo errorInfo(const SecretPasswordFailure& failure);

class SecretPasswordStoring {
 public:
  virtual ~SecretPasswordStoring() = default;
  virtual bool hasPassword(const DeviceID& agent) = 0;
  // None when no password was ever saved. `reason` is shown in the presence prompt.
  virtual std::expected<std::optional<qv::SecretBytes>, SecretPasswordFailure> password(const DeviceID& agent,
                                                                                        std::string_view reason) = 0;
  virtual std::expected<void, SecretPasswordFailure> save(const qv::SecretBytes& password, const DeviceID& agent) = 0;
  virtual void forget(const DeviceID& agent) = 0;
  virtual void forgetAll() = 0;
};

// For machines where protected storage cannot be had: nothing is stored, saving is refused.
class UnavailableSecretPasswordStore final : public SecretPasswordStoring {
 public:
  bool hasPassword(const DeviceID&) override { return false; }
  std::expected<std::optional<qv::SecretBytes>, SecretPasswordFailure> password(const DeviceID&,
                                                                                std::string_view) override {
    return std::optional<qv::SecretBytes>{};
  }
  std::expected<void, SecretPasswordFailure> save(const qv::SecretBytes&, const DeviceID&) override {
    return std::unexpected(SecretPasswordFailure{SecretPasswordFailure::Kind::protectionUnavailable, 0});
  }
  void forget(const DeviceID&) override {}
  void forgetAll() override {}
};

// One password per agent in the secret items: the password under the agent's identifier, and beside it
// a marker (the identifier followed by ".saved", one byte 0x01) that tells a saved password apart from
// none without asking for presence. A read asks `confirmPresence` every time; a password whose marker is
// there but whose item is gone is `recordInvalidated`, not absent.
class SecretPasswordStore final : public SecretPasswordStoring {
 public:
  enum class Presence { confirmed, cancelled, notConfirmed };
  // Shows `reason` and waits for the owner's answer.
  using ConfirmPresence = std::function<Presence(std::string_view reason)>;

  static constexpr std::string_view markerSuffix = ".saved";

  SecretPasswordStore(std::string service, std::shared_ptr<platform::SecretItems> items,
                      ConfirmPresence confirmPresence)
      : service_(std::move(service)),
        items_(std::move(items)),
        confirmPresence_(std::move(confirmPresence)) {}

  const std::string& serviceName() const { return service_; }

  bool hasPassword(const DeviceID& agent) override;
  std::expected<std::optional<qv::SecretBytes>, SecretPasswordFailure> password(
      const DeviceID& agent, std::string_view reason) override;
  // Adds or replaces; empty bytes change nothing. The marker is written only after the password.
  std::expected<void, SecretPasswordFailure> save(const qv::SecretBytes& password,
                                                  const DeviceID& agent) override;
  void forget(const DeviceID& agent) override;
  void forgetAll() override;

 private:
  bool hasMarkerLocked(const DeviceID& agent);
  std::expected<void, SecretPasswordFailure> addOrReplaceLocked(const std::string& account,
                                                                std::span<const std::uint8_t> data);

  const std::string service_;
  std::shared_ptr<platform::SecretItems> items_;
  ConfirmPresence confirmPresence_;
  std::mutex mutex_;
};

}  // namespace qv::security
