// Passwords kept per agent behind the owner's presence check. This computer has no biometry-bound
// storage, so the only store here is the one that says so.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "SecurityKit/DeviceKeyPair.h"
#include "core/Bytes.h"
#include "core/Error.h"
#include "core/Enum.h"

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

}  // namespace qv::security
