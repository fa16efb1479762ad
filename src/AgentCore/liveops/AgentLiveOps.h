// The agent's one model of what the publisher says: the manifest in force, announcements, the owner's
// dismissals and permission, and what follows from them for zones, notices and push forwarding.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "AgentCore/liveops/AgentAdvisories.h"
#include "Concurrency/Async.h"
#include "ServiceManifest/AnnouncementFeed.h"
#include "ServiceManifest/DismissedAdvisories.h"
#include "ServiceManifest/ManifestLoader.h"
#include "ServiceManifest/ProductBuild.h"
#include "ServiceManifest/PublisherContact.h"
#include "deployment/Contour.h"

namespace qv::diagnostics {
class DiagnosticRecording;
}
namespace qv::platform {
class SettingsStore;
}

namespace qv::agent {

// Every judgement reads the clock afresh: a manifest counts for zones and advisories only within seven
// days of its receipt, and nothing expires by timer. State is guarded for readers on any thread.
class AgentLiveOps : public std::enable_shared_from_this<AgentLiveOps> {
 public:
  struct Parts {
    std::shared_ptr<manifest::PublisherContact> contact;
    // Present when the contour names announcement sources.
    std::shared_ptr<manifest::AnnouncementFeed> announcementFeed;
    std::optional<manifest::ProductBuild> build;
    std::shared_ptr<manifest::DismissedAdvisoriesStoring> dismissals;
    // None: outcomes are not recorded.
    std::shared_ptr<diagnostics::DiagnosticRecording> diagnostics;
    std::function<Timestamp()> now;
  };

  // What the composition has: the contour's deployment, the data folder's cache file, the owner's
  // settings and the executors.
  struct Composition {
    const deployment::ContourDeployment* deployment = nullptr;
    std::filesystem::path cacheFile;
    std::shared_ptr<platform::SettingsStore> settings;
    std::shared_ptr<diagnostics::DiagnosticRecording> diagnostics;
    concurrency::Executor executor;
    std::shared_ptr<concurrency::BlockingIOExecutor> blocking;
  };

  explicit AgentLiveOps(Parts parts);
  static std::shared_ptr<AgentLiveOps> compose(const Composition& composition);

  bool canContactPublisher() const;
  bool contactsPublisher() const;
  std::optional<manifest::ServiceManifest> manifest() const;
  std::optional<Timestamp> receivedAt() const;
  const std::optional<manifest::ProductBuild>& build() const { return build_; }
  std::vector<manifest::Advisory> announcements() const;
  manifest::DismissedAdvisories dismissed() const;

  concurrency::Async<void> refreshAnnouncements();
  // Brings in the cached manifest whatever the outcome, and records the outcome.
  concurrency::Async<manifest::ManifestRefreshOutcome> refreshManifest(bool force);
  // Starts no refresh; turned off, the manifest is gone at once.
  concurrency::Async<void> setContactsPublisher(bool allowed);

  std::optional<manifest::ZoneStatus> zoneStatus(manifest::ManifestZone zone) const;
  bool isSuspended(manifest::ManifestZone zone) const;
  std::optional<manifest::Advisory> advisory(manifest::ManifestZone zone) const;
  std::optional<std::string> nodeCatalogNotice() const;
  PushGatewayRoute pushGatewayRoute(std::set<manifest::NodePoint> publisherPoints) const;
  // Announcements first (they win over a manifest advisory of the same id), then the manifest's.
  std::vector<manifest::Advisory> currentAdvisories() const;
  std::vector<AgentAdvisories::Notice> notices() const;
  // Only an advisory shown now can be dismissed.
  void dismiss(const std::string& id);

 private:
  struct State {
    std::optional<manifest::ServiceManifest> manifest;
    std::optional<Timestamp> receivedAt;
    std::vector<manifest::Advisory> announcements;
    manifest::DismissedAdvisories dismissed;
    bool contactsPublisher = true;
  };

  State snapshot() const;
  std::optional<manifest::ServiceManifest> inForce(const State& state, Timestamp now) const;
  std::vector<manifest::Advisory> currentAdvisories(const State& state, Timestamp now) const;
  void apply(const std::optional<manifest::ManifestCache::Entry>& entry);
  concurrency::Async<void> record(const manifest::ManifestRefreshOutcome& outcome);

  std::shared_ptr<manifest::PublisherContact> contact_;
  std::shared_ptr<manifest::AnnouncementFeed> feed_;
  std::optional<manifest::ProductBuild> build_;
  std::shared_ptr<manifest::DismissedAdvisoriesStoring> dismissals_;
  std::shared_ptr<diagnostics::DiagnosticRecording> diagnostics_;
  std::function<Timestamp()> now_;
  mutable std::mutex mutex_;
  State state_;
};

}  // namespace qv::agent
