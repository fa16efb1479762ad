// The publisher contact and the stores of the owner's permission.
#include "ServiceManifest/PublisherContact.h"

#include "Concurrency/BlockingIOExecutor.h"
#include "ServiceManifest/HttpManifestTransport.h"
#include "platform/settings/SettingsStore.h"

namespace qv::manifest {

using concurrency::Async;

SettingsPublisherContact::SettingsPublisherContact(std::shared_ptr<platform::SettingsStore> settings,
                                                   std::string key)
    : settings_(std::move(settings)), key_(std::move(key)) {}

bool SettingsPublisherContact::load() const {
  return !settings_->boolean(key_).value_or(false);
}

void SettingsPublisherContact::save(bool allowed) {
  settings_->set(key_, !allowed);
}

bool InMemoryPublisherContact::load() const {
  std::lock_guard lock(mutex_);
  return allowed_;
}

void InMemoryPublisherContact::save(bool allowed) {
  std::lock_guard lock(mutex_);
  allowed_ = allowed;
}

PublisherContact::PublisherContact(std::shared_ptr<PublisherContactStoring> preferences,
                                   Configuration configuration,
                                   std::shared_ptr<concurrency::BlockingIOExecutor> blocking,
                                   std::function<Timestamp()> now)
    : preferences_(std::move(preferences)), source_(configuration.source), blocking_(std::move(blocking)) {
  cache_ = std::make_shared<ManifestCache>(
      configuration.cacheFile,
      ManifestVerifier{std::move(configuration.publisherKeys), configuration.contour},
      std::move(configuration.versionFloor));
  auto transport = configuration.transport;
  if (!transport)
    transport = std::make_shared<HttpManifestTransport>(configuration.source,
                                                        HttpManifestTransport::standardSizeLimit,
                                                        HttpManifestTransport::standardTimeout, blocking_);
  loader_ = std::make_shared<ManifestLoader>(std::move(transport), cache_, blocking_, configuration.schedule,
                                             std::move(now));
}

PublisherContact::PublisherContact(std::shared_ptr<PublisherContactStoring> preferences)
    : preferences_(std::move(preferences)) {}

Async<ManifestRefreshOutcome> PublisherContact::refresh(bool force) {
  if (!preferences_->load()) co_return ManifestRefreshOutcomeCase::disabled{};
  if (!loader_) co_return ManifestRefreshOutcomeCase::unconfigured{};
  auto loader = loader_;
  if (force) co_return co_await loader->refreshNow();
  co_return co_await loader->refresh();
}

Async<std::optional<ManifestCache::Entry>> PublisherContact::cachedEntry() {
  if (!preferences_->load() || !loader_) co_return std::nullopt;
  auto loader = loader_;
  co_return co_await loader->current();
}

Async<void> PublisherContact::setAllowed(bool allowed) {
  preferences_->save(allowed);
  if (allowed || !cache_) co_return;
  auto clear = [cache = cache_] { cache->clear(); };
  co_await blocking_->run(std::move(clear));
}

}  // namespace qv::manifest
