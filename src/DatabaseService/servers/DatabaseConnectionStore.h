// The owner's saved server connections: a JSON file in the data folder, passwords in the password store.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "DatabaseService/servers/DatabaseConnectionEntry.h"
#include "DatabaseService/servers/DatabaseSecrets.h"
#include "core/Bytes.h"

namespace qv::databases {

namespace DatabaseConnectionStoreFailureCase {
// The password store failed with this status.
struct keychain {
  std::int32_t status = 0;
  friend bool operator==(const keychain&, const keychain&) = default;
};
// At creation: the file exists but cannot be read whole or does not decode.
struct unreadable {
  friend bool operator==(const unreadable&, const unreadable&) = default;
};
// The folder cannot be made, or the list cannot be encoded or written.
struct writeFailed {
  friend bool operator==(const writeFailed&, const writeFailed&) = default;
};
}  // namespace DatabaseConnectionStoreFailureCase

using DatabaseConnectionStoreFailure =
    std::variant<DatabaseConnectionStoreFailureCase::keychain, DatabaseConnectionStoreFailureCase::unreadable,
                 DatabaseConnectionStoreFailureCase::writeFailed>;

// The file is read once, at creation; from then on the list in memory is the truth and every save or
// delete writes it whole. A change goes to the password store first, then to memory, then to the file,
// and nothing is undone when a later step fails. Lookups may come from any thread; saves and deletes
// from one caller at a time. Every call may block on the disk.
class DatabaseConnectionStore {
 public:
  // Without a file the list lives in memory only. A file that does not read is left untouched and
  // refused (unreadable).
  static std::expected<std::unique_ptr<DatabaseConnectionStore>, DatabaseConnectionStoreFailure> open(
      std::optional<std::filesystem::path> file, std::shared_ptr<DatabaseSecretStoring> secrets);

  // Every entry, sorted by name the way file browsers sort (stable for equal names).
  std::vector<DatabaseConnectionEntry> list() const;
  // The first entry with the id in storage order.
  std::optional<DatabaseConnectionEntry> entry(const domain::DatabaseConnectionID& id) const;
  std::expected<std::optional<qv::SecretBytes>, DatabaseConnectionStoreFailure> password(
      const domain::DatabaseConnectionID& id) const;
  // Replaces the first entry with the entry's id in place, or appends it. The password: absent keeps
  // the stored one, empty removes it, anything else replaces it.
  std::expected<void, DatabaseConnectionStoreFailure> save(const DatabaseConnectionEntry& entry,
                                                           const std::optional<qv::SecretBytes>& password);
  // Removes the id's password and every entry with the id; an unknown id is no failure.
  std::expected<void, DatabaseConnectionStoreFailure> remove(const domain::DatabaseConnectionID& id);

 private:
  DatabaseConnectionStore(std::optional<std::filesystem::path> file,
                          std::shared_ptr<DatabaseSecretStoring> secrets,
                          std::vector<DatabaseConnectionEntry> entries);
  std::expected<void, DatabaseConnectionStoreFailure> persist(
      const std::vector<DatabaseConnectionEntry>& snapshot) const;

  std::optional<std::filesystem::path> file_;
  std::shared_ptr<DatabaseSecretStoring> secrets_;
  mutable std::mutex lock_;
  std::vector<DatabaseConnectionEntry> entries_;
};

}  // namespace qv::databases
