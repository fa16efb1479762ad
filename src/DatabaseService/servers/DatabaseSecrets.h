// The passwords of saved server connections: one secret item per connection, under its id.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/Bytes.h"
#include "domain/Identifiers.h"

namespace qv::platform {
class SecretItems;
}

namespace qv::databases {

// The status of the secret-store call that failed.
struct DatabaseSecretFailure {
  std::int32_t status = 0;
  friend bool operator==(const DatabaseSecretFailure&, const DatabaseSecretFailure&) = default;
};

// Synchronous; may block on the disk.
class DatabaseSecretStoring {
 public:
  virtual ~DatabaseSecretStoring() = default;
  // Absent when no password is stored.
  virtual std::expected<std::optional<qv::SecretBytes>, DatabaseSecretFailure> password(
      const domain::DatabaseConnectionID& connection) const = 0;
  // Replaces a stored password.
  virtual std::expected<void, DatabaseSecretFailure> setPassword(
      const qv::SecretBytes& password, const domain::DatabaseConnectionID& connection) = 0;
  // Removing nothing is no failure.
  virtual std::expected<void, DatabaseSecretFailure> removePassword(
      const domain::DatabaseConnectionID& connection) = 0;
};

// Passwords as items of the secret store: the service below, the account the id's upper-case UUID,
// the data the password's UTF-8 bytes.
class SecretItemDatabaseSecrets final : public DatabaseSecretStoring {
 public:
  static constexpr std::string_view agentService = "com.korvell.quorvantel.agent.database";

  SecretItemDatabaseSecrets(std::shared_ptr<platform::SecretItems> items, std::string service);

  // Stored bytes that are not UTF-8 come back with U+FFFD in place of the broken sequences.
  std::expected<std::optional<qv::SecretBytes>, DatabaseSecretFailure> password(
      const domain::DatabaseConnectionID& connection) const override;
  std::expected<void, DatabaseSecretFailure> setPassword(
      const qv::SecretBytes& password, const domain::DatabaseConnectionID& connection) override;
  std::expected<void, DatabaseSecretFailure> removePassword(
      const domain::DatabaseConnectionID& connection) override;

 private:
  std::shared_ptr<platform::SecretItems> items_;
  std::string service_;
};

}  // namespace qv::databases
