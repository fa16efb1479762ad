// The manifest cache file and its version floor.
#include "ServiceManifest/ManifestCache.h"

#include <algorithm>
#include <system_error>

#include "core/Coder.h"
#include "platform/datafolder/DataFolder.h"
#include "platform/settings/SettingsStore.h"

namespace qv::manifest {

std::optional<std::int64_t> InMemoryManifestVersionFloor::load() const {
  std::lock_guard lock(mutex_);
  return version_;
}

void InMemoryManifestVersionFloor::save(std::int64_t version) {
  std::lock_guard lock(mutex_);
  version_ = version;
}

SettingsManifestVersionFloor::SettingsManifestVersionFloor(std::shared_ptr<platform::SettingsStore> settings)
    : settings_(std::move(settings)) {}

std::optional<std::int64_t> SettingsManifestVersionFloor::load() const {
  return settings_->integer(key);
}

void SettingsManifestVersionFloor::save(std::int64_t version) {
  settings_->set(key, version);
}

ManifestCache::ManifestCache(std::filesystem::path file, ManifestVerifier verifier,
                             std::shared_ptr<ManifestVersionFloor> floor)
    : file_(std::move(file)), verifier_(std::move(verifier)), floor_(std::move(floor)) {}

const std::optional<ManifestCache::Record>& ManifestCache::record() {
  if (loaded_) return *loaded_;
  std::optional<Record> record;
  if (const auto text = platform::posix::readWholeFile(file_)) {
    auto decoded = decodeText<Record>(*text, CodingContext::seconds());
    if (decoded) {
      record = std::move(*decoded);
    } else {
      std::error_code ignored;
      std::filesystem::remove(file_, ignored);
    }
  }
  loaded_ = std::move(record);
  return *loaded_;
}

void ManifestCache::save(Record record) {
  loaded_ = record;
  const auto text = encodeText(record, CodingContext::seconds());
  if (!text) return;
  (void)platform::ensurePrivateDirectory(file_.parent_path());
  (void)platform::writeFileAtomically(file_, *text);
}

std::optional<std::int64_t> ManifestCache::floorLocked(const std::optional<Entry>& current) const {
  auto floor = floor_->load();
  if (current) floor = std::max(floor.value_or(current->manifest.version), current->manifest.version);
  return floor;
}

std::optional<ManifestCache::Entry> ManifestCache::entryLocked() {
  const auto& stored = record();
  if (!stored) return std::nullopt;
  if (entryCache_ && entryCache_->receivedAt == stored->receivedAt) return entryCache_;
  auto manifest = verifier_.verify(stored->envelope, floor_->load());
  if (!manifest) {
    entryCache_.reset();
    return std::nullopt;
  }
  entryCache_ = Entry{std::move(*manifest), stored->receivedAt};
  return entryCache_;
}

std::optional<ManifestCache::Entry> ManifestCache::entry() {
  std::lock_guard lock(mutex_);
  return entryLocked();
}

std::optional<Timestamp> ManifestCache::lastAttemptAt() {
  std::lock_guard lock(mutex_);
  const auto& stored = record();
  return stored ? stored->lastAttemptAt : std::nullopt;
}

void ManifestCache::recordAttempt(Timestamp at) {
  std::lock_guard lock(mutex_);
  auto updated = record().value_or(Record{Bytes{}, at, std::nullopt});
  updated.lastAttemptAt = at;
  save(std::move(updated));
}

std::expected<bool, ManifestError> ManifestCache::store(const Bytes& envelope, Timestamp receivedAt) {
  std::lock_guard lock(mutex_);
  const auto current = entryLocked();
  auto manifest = verifier_.verify(envelope, floorLocked(current));
  if (!manifest) return std::expected<bool, ManifestError>(std::unexpect, manifest.error());
  if (current && current->manifest.version >= manifest->version) return false;
  const auto& previous = record();
  save(Record{envelope, receivedAt, previous ? previous->lastAttemptAt : std::nullopt});
  if (floor_->load().value_or(0) < manifest->version) floor_->save(manifest->version);
  entryCache_ = Entry{std::move(*manifest), receivedAt};
  return true;
}

void ManifestCache::clear() {
  std::lock_guard lock(mutex_);
  std::error_code ignored;
  std::filesystem::remove(file_, ignored);
  loaded_ = std::optional<Record>{};
  entryCache_.reset();
}

}  // namespace qv::manifest
