// The saved server connections' file and its passwords.
#include "DatabaseService/servers/DatabaseConnectionStore.h"

#include <algorithm>

#include "core/Coder.h"
#include "core/LocalizedOrder.h"
#include "platform/datafolder/DataFolder.h"
#include "platform/posix/SystemCalls.h"

namespace qv::databases {
namespace {

namespace Failure = DatabaseConnectionStoreFailureCase;

// The file's record; its version is always written as 1 and only checked to be an integer.
struct StoredConnections {
  std::vector<DatabaseConnectionEntry> connections;
  std::int64_t version = 1;
};
QV_RECORD(StoredConnections, connections, version)

DatabaseConnectionStoreFailure keychainFailure(const DatabaseSecretFailure& failure) {
  return Failure::keychain{failure.status};
}

}  // namespace

DatabaseConnectionStore::DatabaseConnectionStore(std::optional<std::filesystem::path> file,
                                                 std::shared_ptr<DatabaseSecretStoring> secrets,
                                                 std::vector<DatabaseConnectionEntry> entries)
    : file_(std::move(file)), secrets_(std::move(secrets)), entries_(std::move(entries)) {}

std::expected<std::unique_ptr<DatabaseConnectionStore>, DatabaseConnectionStoreFailure>
DatabaseConnectionStore::open(std::optional<std::filesystem::path> file,
                              std::shared_ptr<DatabaseSecretStoring> secrets) {
  std::vector<DatabaseConnectionEntry> entries;
  std::error_code error;
  if (file && std::filesystem::exists(std::filesystem::symlink_status(*file, error))) {
    const auto text = platform::posix::readWholeFile(*file);
    if (!text) return std::unexpected(Failure::unreadable{});
    auto stored = qv::decodeText<StoredConnections>(*text);
    if (!stored) return std::unexpected(Failure::unreadable{});
    entries = std::move(stored->connections);
  }
  return std::unique_ptr<DatabaseConnectionStore>(
      new DatabaseConnectionStore(std::move(file), std::move(secrets), std::move(entries)));
}

std::vector<DatabaseConnectionEntry> DatabaseConnectionStore::list() const {
  std::vector<DatabaseConnectionEntry> copy;
  {
    std::lock_guard guard(lock_);
    copy = entries_;
  }
  std::stable_sort(copy.begin(), copy.end(), [](const auto& a, const auto& b) {
    return qv::text::compareLocalizedStandard(a.name, b.name) < 0;
  });
  return copy;
}

std::optional<DatabaseConnectionEntry> DatabaseConnectionStore::entry(
    const domain::DatabaseConnectionID& id) const {
  std::lock_guard guard(lock_);
  const auto found =
      std::find_if(entries_.begin(), entries_.end(), [&](const auto& entry) { return entry.id == id; });
  if (found == entries_.end()) return std::nullopt;
  return *found;
}

std::expected<std::optional<qv::SecretBytes>, DatabaseConnectionStoreFailure>
DatabaseConnectionStore::password(const domain::DatabaseConnectionID& id) const {
  auto password = secrets_->password(id);
  if (!password) return std::unexpected(keychainFailure(password.error()));
  return std::move(*password);
}

std::expected<void, DatabaseConnectionStoreFailure> DatabaseConnectionStore::save(
    const DatabaseConnectionEntry& entry, const std::optional<qv::SecretBytes>& password) {
  if (password) {
    const auto stored =
        password->empty() ? secrets_->removePassword(entry.id) : secrets_->setPassword(*password, entry.id);
    if (!stored) return std::unexpected(keychainFailure(stored.error()));
  }
  std::vector<DatabaseConnectionEntry> snapshot;
  {
    std::lock_guard guard(lock_);
    const auto found = std::find_if(entries_.begin(), entries_.end(),
                                    [&](const auto& saved) { return saved.id == entry.id; });
    if (found != entries_.end())
      *found = entry;
    else
      entries_.push_back(entry);
    snapshot = entries_;
  }
  return persist(snapshot);
}

std::expected<void, DatabaseConnectionStoreFailure> DatabaseConnectionStore::remove(
    const domain::DatabaseConnectionID& id) {
  if (const auto removed = secrets_->removePassword(id); !removed)
    return std::unexpected(keychainFailure(removed.error()));
  std::vector<DatabaseConnectionEntry> snapshot;
  {
    std::lock_guard guard(lock_);
    std::erase_if(entries_, [&](const auto& entry) { return entry.id == id; });
    snapshot = entries_;
  }
  return persist(snapshot);
}

std::expected<void, DatabaseConnectionStoreFailure> DatabaseConnectionStore::persist(
    const std::vector<DatabaseConnectionEntry>& snapshot) const {
  if (!file_) return {};
  if (!platform::ensurePrivateDirectory(file_->parent_path())) return std::unexpected(Failure::writeFailed{});
  // A text that is not UTF-8 (a name) cannot be encoded and fails the write.
  const auto encoded = qv::encodeText(StoredConnections{snapshot, 1});
  if (!encoded) return std::unexpected(Failure::writeFailed{});
  // Sorted keys, pretty-printed: nlohmann's plain object sorts its keys.
  const auto text = nlohmann::json::parse(*encoded).dump(2) + "\n";
  if (!platform::writeFileAtomically(*file_, text)) return std::unexpected(Failure::writeFailed{});
  return {};
}

}  // namespace qv::databases
