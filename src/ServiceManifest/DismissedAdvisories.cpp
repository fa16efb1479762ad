// Dismissals of advisories and their stores.
#include "ServiceManifest/DismissedAdvisories.h"

#include "core/Coder.h"
#include "platform/settings/SettingsStore.h"

namespace qv::manifest {

void DismissedAdvisories::dismiss(const Advisory& advisory) {
  dismiss(advisory.id, advisory.endsAt);
}

void DismissedAdvisories::dismiss(const std::string& id, Timestamp until) {
  records.insert_or_assign(id, until);
}

bool DismissedAdvisories::contains(std::string_view id) const {
  return records.contains(std::string(id));
}

void DismissedAdvisories::prune(Timestamp now, Duration grace) {
  std::erase_if(records, [&](const auto& record) { return saturatingAdd(record.second, grace) < now; });
}

SettingsDismissedAdvisories::SettingsDismissedAdvisories(std::shared_ptr<platform::SettingsStore> settings,
                                                         std::string key)
    : settings_(std::move(settings)), key_(std::move(key)) {}

DismissedAdvisories SettingsDismissedAdvisories::load() const {
  const auto text = settings_->string(key_);
  if (!text) return {};
  auto decoded = decodeText<DismissedAdvisories>(*text, CodingContext::secondsSince2001());
  return decoded ? std::move(*decoded) : DismissedAdvisories{};
}

void SettingsDismissedAdvisories::save(const DismissedAdvisories& value) {
  if (const auto text = encodeText(value, CodingContext::secondsSince2001())) settings_->set(key_, *text);
}

DismissedAdvisories InMemoryDismissedAdvisories::load() const {
  std::lock_guard lock(mutex_);
  return value_;
}

void InMemoryDismissedAdvisories::save(const DismissedAdvisories& value) {
  std::lock_guard lock(mutex_);
  value_ = value;
}

}  // namespace qv::manifest
