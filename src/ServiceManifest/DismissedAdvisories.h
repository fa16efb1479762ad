// The advisories the owner has dismissed, each kept until a while after the advisory ends.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "ServiceManifest/Advisory.h"
#include "core/Record.h"
#include "core/Time.h"

namespace qv::platform {
class SettingsStore;
}

namespace qv::manifest {

struct DismissedAdvisories {
  // Advisory id (exact) to the end of the advisory when it was dismissed.
  std::map<std::string, Timestamp> records;

  static constexpr std::chrono::seconds standardGrace{3600};

  void dismiss(const Advisory& advisory);
  void dismiss(const std::string& id, Timestamp until);
  bool contains(std::string_view id) const;
  // Drops the records whose date plus `grace` lies before `now`.
  void prune(Timestamp now, Duration grace);

  friend bool operator==(const DismissedAdvisories&, const DismissedAdvisories&) = default;
};

// Dates as seconds since 2001.
QV_RECORD(DismissedAdvisories, records)

// Load and save never fail: a missing or unreadable value loads as no dismissals.
class DismissedAdvisoriesStoring {
 public:
  virtual ~DismissedAdvisoriesStoring() = default;
  virtual DismissedAdvisories load() const = 0;
  virtual void save(const DismissedAdvisories& value) = 0;
};

// The JSON text under "liveops.dismissedAdvisories" in the owner's settings.
class SettingsDismissedAdvisories final : public DismissedAdvisoriesStoring {
 public:
  static constexpr std::string_view standardKey = "liveops.dismissedAdvisories";
  explicit SettingsDismissedAdvisories(std::shared_ptr<platform::SettingsStore> settings,
                                       std::string key = std::string(standardKey));
  DismissedAdvisories load() const override;
  void save(const DismissedAdvisories& value) override;

 private:
  std::shared_ptr<platform::SettingsStore> settings_;
  std::string key_;
};

class InMemoryDismissedAdvisories final : public DismissedAdvisoriesStoring {
 public:
  explicit InMemoryDismissedAdvisories(DismissedAdvisories value = {}) : value_(std::move(value)) {}
  DismissedAdvisories load() const override;
  void save(const DismissedAdvisories& value) override;

 private:
  mutable std::mutex mutex_;
  DismissedAdvisories value_;
};

}  // namespace qv::manifest
