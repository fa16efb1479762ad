// The last good signed manifest and the last fetch attempt, kept in one file of the data folder and
// verified again on every read.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "ServiceManifest/ManifestEnvelope.h"
#include "ServiceManifest/ServiceManifest.h"
#include "core/Bytes.h"
#include "core/Record.h"
#include "core/Time.h"

namespace qv::platform {
class SettingsStore;
}

namespace qv::manifest {

// The highest manifest version ever accepted: the floor below which no manifest is taken again, kept
// apart from the cache file so that a damaged, deleted or cleared file does not lower it.
class ManifestVersionFloor {
 public:
  virtual ~ManifestVersionFloor() = default;
  virtual std::optional<std::int64_t> load() const = 0;
  virtual void save(std::int64_t version) = 0;
};

class InMemoryManifestVersionFloor final : public ManifestVersionFloor {
 public:
  std::optional<std::int64_t> load() const override;
  void save(std::int64_t version) override;

 private:
  mutable std::mutex mutex_;
  std::optional<std::int64_t> version_;
};

// Under "liveops.manifestVersionFloor" in the owner's settings.
class SettingsManifestVersionFloor final : public ManifestVersionFloor {
 public:
  static constexpr std::string_view key = "liveops.manifestVersionFloor";
  explicit SettingsManifestVersionFloor(std::shared_ptr<platform::SettingsStore> settings);
  std::optional<std::int64_t> load() const override;
  void save(std::int64_t version) override;

 private:
  std::shared_ptr<platform::SettingsStore> settings_;
};

// The cache file's form: the envelope bytes as fetched (empty when only an attempt was recorded) and
// dates as seconds since 1970.
struct ManifestCacheRecord {
  Bytes envelope;
  Timestamp receivedAt;
  std::optional<Timestamp> lastAttemptAt;
  friend bool operator==(const ManifestCacheRecord&, const ManifestCacheRecord&) = default;
};

QV_RECORD(ManifestCacheRecord, envelope, receivedAt, lastAttemptAt)

// Blocking (file I/O and signature checks): callers run it on the blocking executor. Its operations are
// serialised by a mutex. Writes are atomic and best effort: a failure to write or delete leaves the
// memory of the operation in place; a file that does not read is deleted on first use.
class ManifestCache {
 public:
  struct Entry {
    ServiceManifest manifest;
    Timestamp receivedAt;
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  ManifestCache(std::filesystem::path file, ManifestVerifier verifier,
                std::shared_ptr<ManifestVersionFloor> floor);

  // The stored manifest while it still verifies with the current keys, contour and floor.
  std::optional<Entry> entry();
  std::optional<Timestamp> lastAttemptAt();
  void recordAttempt(Timestamp at);
  // True when stored as the new manifest; false when it verified but is not newer.
  std::expected<bool, ManifestError> store(const Bytes& envelope, Timestamp receivedAt);
  // Forgets the file and the memories; the version floor stays.
  void clear();

  const std::filesystem::path& file() const { return file_; }

 private:
  using Record = ManifestCacheRecord;
  const std::optional<Record>& record();
  void save(Record record);
  std::optional<Entry> entryLocked();
  std::optional<std::int64_t> floorLocked(const std::optional<Entry>& current) const;

  std::filesystem::path file_;
  ManifestVerifier verifier_;
  std::shared_ptr<ManifestVersionFloor> floor_;
  std::mutex mutex_;
  // Outer none: the file has not been read yet.
  std::optional<std::optional<Record>> loaded_;
  std::optional<Entry> entryCache_;
};

}  // namespace qv::manifest
