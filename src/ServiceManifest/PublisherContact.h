// The one gate through which the agent reaches the publisher's manifest: only while the owner allows it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Concurrency/Async.h"
#include "ServiceManifest/ManifestCache.h"
#include "ServiceManifest/ManifestLoader.h"
#include "ServiceManifest/PublisherNodes.h"

namespace qv::platform {
class SettingsStore;
}

namespace qv::manifest {

// The owner's permission to contact the publisher; allowed unless turned off. Usable from any thread.
class PublisherContactStoring {
 public:
  virtual ~PublisherContactStoring() = default;
  virtual bool load() const = 0;
  virtual void save(bool allowed) = 0;
};

// In the owner's settings the key holds the inverse: true means contact is turned off, so a fresh
// installation allows it.
class SettingsPublisherContact final : public PublisherContactStoring {
 public:
  static constexpr std::string_view standardKey = "liveops.publisherContact";
  explicit SettingsPublisherContact(std::shared_ptr<platform::SettingsStore> settings,
                                    std::string key = std::string(standardKey));
  bool load() const override;
  void save(bool allowed) override;

 private:
  std::shared_ptr<platform::SettingsStore> settings_;
  std::string key_;
};

class InMemoryPublisherContact final : public PublisherContactStoring {
 public:
  explicit InMemoryPublisherContact(bool allowed) : allowed_(allowed) {}
  bool load() const override;
  void save(bool allowed) override;

 private:
  mutable std::mutex mutex_;
  bool allowed_;
};

class PublisherContact {
 public:
  struct Configuration {
    std::string source;
    ManifestPublisherKeys publisherKeys;
    std::optional<std::string> contour;
    std::filesystem::path cacheFile;
    std::shared_ptr<ManifestVersionFloor> versionFloor;
    ManifestSchedule schedule = ManifestSchedule::standard;
    // None: HTTPS to `source`.
    std::shared_ptr<ManifestTransport> transport;
  };

  PublisherContact(std::shared_ptr<PublisherContactStoring> preferences, Configuration configuration,
                   std::shared_ptr<concurrency::BlockingIOExecutor> blocking, std::function<Timestamp()> now);
  // Without a manifest source: every refresh is unconfigured.
  explicit PublisherContact(std::shared_ptr<PublisherContactStoring> preferences);

  bool isConfigured() const { return static_cast<bool>(loader_); }
  bool isAllowed() const { return preferences_->load(); }
  const std::optional<std::string>& source() const { return source_; }
  const std::shared_ptr<PublisherContactStoring>& preferences() const { return preferences_; }

  // disabled without permission (checked first), unconfigured without a source.
  concurrency::Async<ManifestRefreshOutcome> refresh(bool force);
  // None without permission, even when a manifest is still on disk.
  concurrency::Async<std::optional<ManifestCache::Entry>> cachedEntry();
  // Withdrawing permission erases the stored manifest; granting it again restores nothing.
  concurrency::Async<void> setAllowed(bool allowed);

 private:
  std::shared_ptr<PublisherContactStoring> preferences_;
  std::optional<std::string> source_;
  std::shared_ptr<ManifestCache> cache_;
  std::shared_ptr<ManifestLoader> loader_;
  std::shared_ptr<concurrency::BlockingIOExecutor> blocking_;
};

}  // namespace qv::manifest
