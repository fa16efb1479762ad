// Passwords of saved server connections in the secret store.
#include "DatabaseService/servers/DatabaseSecrets.h"

#include <algorithm>

#include "core/Text.h"
#include "platform/secrets/SecretStore.h"

namespace qv::databases {

using platform::secret_status::itemNotFound;
using platform::secret_status::success;

SecretItemDatabaseSecrets::SecretItemDatabaseSecrets(std::shared_ptr<platform::SecretItems> items,
                                                     std::string service)
    : items_(std::move(items)), service_(std::move(service)) {}

std::expected<std::optional<qv::SecretBytes>, DatabaseSecretFailure> SecretItemDatabaseSecrets::password(
    const domain::DatabaseConnectionID& connection) const {
  auto read = items_->read(service_, connection.rawValue.text());
  if (read.status == itemNotFound) return std::optional<qv::SecretBytes>{};
  if (read.status != success) return std::unexpected(DatabaseSecretFailure{read.status});
  const std::string_view text(reinterpret_cast<const char*>(read.data.reveal().data()), read.data.size());
  if (qv::text::isValidUtf8(text)) return std::optional<qv::SecretBytes>(std::move(read.data));
  std::string repaired = qv::text::sanitizeUtf8(text);
  auto secret = qv::SecretBytes::fromText(repaired);
  std::fill(repaired.begin(), repaired.end(), '\0');
  return std::optional<qv::SecretBytes>(std::move(secret));
}

std::expected<void, DatabaseSecretFailure> SecretItemDatabaseSecrets::setPassword(
    const qv::SecretBytes& password, const domain::DatabaseConnectionID& connection) {
  const auto status = platform::addOrUpdate(*items_, service_, connection.rawValue.text(), password.reveal());
  if (status != success) return std::unexpected(DatabaseSecretFailure{status});
  return {};
}

std::expected<void, DatabaseSecretFailure> SecretItemDatabaseSecrets::removePassword(
    const domain::DatabaseConnectionID& connection) {
  const auto status = items_->remove(service_, connection.rawValue.text());
  if (status != success && status != itemNotFound) return std::unexpected(DatabaseSecretFailure{status});
  return {};
}

}  // namespace qv::databases
