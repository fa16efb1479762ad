// The live-ops model.
#include "AgentCore/liveops/AgentLiveOps.h"

#include "AgentCore/updates/AgentInstallation.h"
#include "Diagnostics/DiagnosticLog.h"
#include "ServiceManifest/ManifestCache.h"
#include "platform/settings/SettingsStore.h"

namespace qv::agent {

using concurrency::Async;
using diagnostics::DiagnosticEvent;
namespace m = manifest;

AgentLiveOps::AgentLiveOps(Parts parts)
    : contact_(std::move(parts.contact)),
      feed_(std::move(parts.announcementFeed)),
      build_(std::move(parts.build)),
      dismissals_(std::move(parts.dismissals)),
      diagnostics_(std::move(parts.diagnostics)),
      now_(std::move(parts.now)) {
  state_.contactsPublisher = contact_->isAllowed();
  auto dismissed = dismissals_->load();
  dismissed.prune(now_(), m::DismissedAdvisories::standardGrace);
  dismissals_->save(dismissed);
  state_.dismissed = std::move(dismissed);
}

std::shared_ptr<AgentLiveOps> AgentLiveOps::compose(const Composition& composition) {
  const auto& deployment = *composition.deployment;
  auto preferences = std::make_shared<m::SettingsPublisherContact>(composition.settings);
  const auto now = [] { return SystemClock::shared().now(); };
  std::shared_ptr<m::AnnouncementFeed> feed;
  if (!deployment.announcementSources.empty()) {
    auto fetcher = std::make_shared<m::HttpAnnouncementFetcher>(
        m::HttpAnnouncementFetcher::standardSizeLimit, m::HttpAnnouncementFetcher::standardTimeout, composition.blocking);
    feed = m::AnnouncementFeed::make(composition.executor, deployment.announcementSources, std::move(fetcher),
                                     [preferences] { return preferences->load(); }, now);
  }
  std::shared_ptr<m::PublisherContact> contact;
  if (deployment.manifestSource && !deployment.manifestPublisher.empty()) {
    m::PublisherContact::Configuration configuration{
        *deployment.manifestSource,
        {deployment.manifestPublisher},
        std::string(rawValue(deployment.contour)),
        composition.cacheFile,
        std::make_shared<m::SettingsManifestVersionFloor>(composition.settings),
        m::ManifestSchedule::standard,
        nullptr};
    contact = std::make_shared<m::PublisherContact>(preferences, std::move(configuration), composition.blocking, now);
  } else {
    contact = std::make_shared<m::PublisherContact>(preferences);
  }
  return std::make_shared<AgentLiveOps>(Parts{std::move(contact), std::move(feed), m::ProductBuild::running(AgentInstallation::runningApp()),
                                              std::make_shared<m::SettingsDismissedAdvisories>(composition.settings),
                                              composition.diagnostics, now});
}

AgentLiveOps::State AgentLiveOps::snapshot() const {
  std::lock_guard lock(mutex_);
  return state_;
}

bool AgentLiveOps::canContactPublisher() const { return contact_->isConfigured(); }
bool AgentLiveOps::contactsPublisher() const { return snapshot().contactsPublisher; }
std::optional<m::ServiceManifest> AgentLiveOps::manifest() const { return snapshot().manifest; }
std::optional<Timestamp> AgentLiveOps::receivedAt() const { return snapshot().receivedAt; }
std::vector<m::Advisory> AgentLiveOps::announcements() const { return snapshot().announcements; }
m::DismissedAdvisories AgentLiveOps::dismissed() const { return snapshot().dismissed; }

Async<void> AgentLiveOps::refreshAnnouncements() {
  if (!feed_) co_return;
  auto self = shared_from_this();
  auto feed = feed_;
  co_await feed->refresh();
  auto advisories = co_await feed->advisories();
  std::lock_guard lock(mutex_);
  state_.announcements = std::move(advisories);
}

void AgentLiveOps::apply(const std::optional<m::ManifestCache::Entry>& entry) {
  std::lock_guard lock(mutex_);
  state_.manifest = entry ? std::optional(entry->manifest) : std::nullopt;
  state_.receivedAt = entry ? std::optional(entry->receivedAt) : std::nullopt;
}

Async<m::ManifestRefreshOutcome> AgentLiveOps::refreshManifest(bool force) {
  auto self = shared_from_this();
  auto contact = contact_;
  const auto outcome = co_await contact->refresh(force);
  apply(co_await contact->cachedEntry());
  co_await record(outcome);
  co_return outcome;
}

Async<void> AgentLiveOps::record(const m::ManifestRefreshOutcome& outcome) {
  if (!diagnostics_) co_return;
  auto diagnostics = diagnostics_;
  const auto area = DiagnosticEvent::Area::liveOps;
  if (const auto* updated = as<m::ManifestRefreshOutcomeCase::updated>(outcome)) {
    std::vector<DiagnosticEvent::Detail> details{{"version", std::to_string(updated->version), false}};
    co_await diagnostics->record(DiagnosticEvent::Level::notable, area, "service manifest updated", std::move(details));
  } else if (const auto* rejected = as<m::ManifestRefreshOutcomeCase::rejected>(outcome)) {
    std::vector<DiagnosticEvent::Detail> details{{"reason", m::reason(rejected->error), false}};
    co_await diagnostics->record(DiagnosticEvent::Level::failure, area, "service manifest rejected", std::move(details));
  } else if (is<m::ManifestRefreshOutcomeCase::unchanged>(outcome)) {
    co_await diagnostics->record(DiagnosticEvent::Level::routine, area, "service manifest unchanged");
  } else if (is<m::ManifestRefreshOutcomeCase::unreachable>(outcome)) {
    co_await diagnostics->record(DiagnosticEvent::Level::notable, area, "the publisher did not answer");
  }
}

Async<void> AgentLiveOps::setContactsPublisher(bool allowed) {
  auto self = shared_from_this();
  auto contact = contact_;
  co_await contact->setAllowed(allowed);
  {
    std::lock_guard lock(mutex_);
    state_.contactsPublisher = allowed;
  }
  apply(co_await contact->cachedEntry());
}

std::optional<m::ServiceManifest> AgentLiveOps::inForce(const State& state, Timestamp now) const {
  if (!state.manifest || !state.receivedAt || !m::RestrictionLifetime::isInForce(*state.receivedAt, now))
    return std::nullopt;
  return state.manifest;
}

std::optional<m::ZoneStatus> AgentLiveOps::zoneStatus(m::ManifestZone zone) const {
  const auto now = now_();
  return m::ServiceZones::status(zone, inForce(snapshot(), now), now);
}

bool AgentLiveOps::isSuspended(m::ManifestZone zone) const {
  const auto status = zoneStatus(zone);
  return status && status->isSuspended();
}

std::optional<m::Advisory> AgentLiveOps::advisory(m::ManifestZone zone) const {
  const auto now = now_();
  const auto manifest = inForce(snapshot(), now);
  if (!manifest) return std::nullopt;
  const auto status = m::ServiceZones::status(zone, manifest, now);
  if (!status) return std::nullopt;
  return m::ServiceZones::advisory(*status, *manifest);
}

std::optional<std::string> AgentLiveOps::nodeCatalogNotice() const {
  return AgentAdvisories::nodeCatalogText(zoneStatus(m::ManifestZone::nodeCatalog),
                                          advisory(m::ManifestZone::nodeCatalog), now_(), domain::Calendar::current());
}

PushGatewayRoute AgentLiveOps::pushGatewayRoute(std::set<m::NodePoint> publisherPoints) const {
  if (!isSuspended(m::ManifestZone::pushGateway)) return PushGatewayRoute::open;
  return {true, std::move(publisherPoints)};
}

std::vector<m::Advisory> AgentLiveOps::currentAdvisories(const State& state, Timestamp now) const {
  if (!build_) return {};
  std::set<std::string> announced;
  for (const auto& advisory : state.announcements) announced.insert(advisory.id);
  auto candidates = state.announcements;
  if (const auto manifest = inForce(state, now))
    for (const auto& advisory : manifest->advisories)
      if (!announced.contains(advisory.id)) candidates.push_back(advisory);
  return m::AdvisorySelection::select(candidates, now, *build_, m::AdvisorySelection::tolerance,
                                      state.dismissed.records);
}

std::vector<m::Advisory> AgentLiveOps::currentAdvisories() const { return currentAdvisories(snapshot(), now_()); }

std::vector<AgentAdvisories::Notice> AgentLiveOps::notices() const {
  std::vector<AgentAdvisories::Notice> notices;
  const auto calendar = domain::Calendar::current();
  for (const auto& advisory : currentAdvisories()) notices.push_back(AgentAdvisories::notice(advisory, now_(), calendar));
  return notices;
}

void AgentLiveOps::dismiss(const std::string& id) {
  const auto now = now_();
  std::lock_guard lock(mutex_);
  const auto shown = currentAdvisories(state_, now);
  const auto found = std::find_if(shown.begin(), shown.end(), [&](const auto& advisory) { return advisory.id == id; });
  if (found == shown.end()) return;
  state_.dismissed.dismiss(*found);
  state_.dismissed.prune(now, m::DismissedAdvisories::standardGrace);
  dismissals_->save(state_.dismissed);
}

}  // namespace qv::agent
