// Storing the interface language in the settings and mirroring it into the process's language list.
#include "localization/InterfaceLanguageStorage.h"

#include "core/Text.h"

namespace qv::localization {

std::shared_ptr<platform::SettingsStore> InterfaceLanguageStorage::defaults(
    const AppInfo& app, platform::SettingsSuites& suites) {
  if (&app == &AppInfo::current()) {
    static const std::shared_ptr<platform::SettingsStore> mainStore = makeDefaults(app, suites);
    return mainStore;
  }
  return makeDefaults(app, suites);
}

std::shared_ptr<platform::SettingsStore> InterfaceLanguageStorage::makeDefaults(
    const AppInfo& app, platform::SettingsSuites& suites) {
  auto group = text::trimSpacesAndNewlines(app.appGroup);
  // An unexpanded build variable ("$(...)") names no suite.
  if (group.empty() || group.find("$(") != std::string::npos) return suites.standard();
  if (auto suite = suites.suite(group)) return suite;
  return suites.standard();
}

InterfaceLanguage InterfaceLanguageStorage::language(const platform::SettingsStore& defaults,
                                                     std::string_view key) {
  auto stored = defaults.string(key);
  if (!stored) return InterfaceLanguage::system;
  return fromRaw<InterfaceLanguage>(*stored).value_or(InterfaceLanguage::system);
}

void InterfaceLanguageStorage::store(InterfaceLanguage language, platform::SettingsStore& defaults,
                                     std::string_view key, platform::SettingsStore* processDefaults) {
  defaults.set(key, std::string(rawValue(language)));
  applyToProcess(language, processDefaults);
}

void InterfaceLanguageStorage::applyStoredLanguage(const platform::SettingsStore& defaults,
                                                   std::string_view key,
                                                   platform::SettingsStore* processDefaults) {
  applyToProcess(language(defaults, key), processDefaults);
}

void InterfaceLanguageStorage::applyToProcess(InterfaceLanguage language,
                                              platform::SettingsStore* processDefaults) {
  if (!processDefaults) return;
  if (language == InterfaceLanguage::system)
    processDefaults->remove(appleLanguagesKey);
  else
    processDefaults->set(appleLanguagesKey, std::vector<std::string>{std::string(rawValue(language))});
}

InterfaceLanguage DefaultsInterfaceLanguagePreferences::storedLanguage() const {
  return InterfaceLanguageStorage::language(*defaults_, key_);
}

void DefaultsInterfaceLanguagePreferences::store(InterfaceLanguage language) {
  InterfaceLanguageStorage::store(language, *defaults_, key_, processDefaults_.get());
}

void DefaultsInterfaceLanguagePreferences::applyStoredLanguage() {
  InterfaceLanguageStorage::applyStoredLanguage(*defaults_, key_, processDefaults_.get());
}

InterfaceLanguage InMemoryInterfaceLanguagePreferences::storedLanguage() const {
  std::lock_guard lock(mutex_);
  return value_;
}

void InMemoryInterfaceLanguagePreferences::store(InterfaceLanguage language) {
  std::lock_guard lock(mutex_);
  value_ = language;
}

}  // namespace qv::localization
