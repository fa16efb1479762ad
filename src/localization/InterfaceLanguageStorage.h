// Where the interface language is stored, and how it is mirrored into the process's language list.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/AppInfo.h"
#include "localization/InterfaceLanguage.h"
#include "platform/settings/SettingsStore.h"

namespace qv::localization {

struct InterfaceLanguageStorage {
  static constexpr std::string_view key = "interface.language";
  // The build setting naming the app-group suite.
  static constexpr std::string_view appGroupKey = "QVTAppGroup";
  static constexpr std::string_view appleLanguagesKey = "AppleLanguages";

  // The store of the preference: for the running build (AppInfo::current()) opened once and kept;
  // for any other build facts computed afresh.
  static std::shared_ptr<platform::SettingsStore> defaults(const AppInfo& app,
                                                           platform::SettingsSuites& suites);
  // The app-group suite when the build names a usable one, else the standard store.
  static std::shared_ptr<platform::SettingsStore> makeDefaults(const AppInfo& app,
                                                               platform::SettingsSuites& suites);

  // `system` when nothing or an unknown text is stored.
  static InterfaceLanguage language(const platform::SettingsStore& defaults,
                                    std::string_view key = InterfaceLanguageStorage::key);
  static void store(InterfaceLanguage language, platform::SettingsStore& defaults, std::string_view key,
                    platform::SettingsStore* processDefaults);
  static void applyStoredLanguage(const platform::SettingsStore& defaults, std::string_view key,
                                  platform::SettingsStore* processDefaults);
  // `system` removes the process's language list; any other language makes it that one language.
  static void applyToProcess(InterfaceLanguage language, platform::SettingsStore* processDefaults);
};

class InterfaceLanguagePreferencesStoring {
 public:
  virtual ~InterfaceLanguagePreferencesStoring() = default;
  virtual InterfaceLanguage storedLanguage() const = 0;
  virtual void store(InterfaceLanguage language) = 0;
  virtual void applyStoredLanguage() = 0;
};

class DefaultsInterfaceLanguagePreferences final : public InterfaceLanguagePreferencesStoring {
 public:
  DefaultsInterfaceLanguagePreferences(std::shared_ptr<platform::SettingsStore> defaults,
                                       std::string key = std::string(InterfaceLanguageStorage::key),
                                       std::shared_ptr<platform::SettingsStore> processDefaults = nullptr)
      : defaults_(std::move(defaults)), key_(std::move(key)), processDefaults_(std::move(processDefaults)) {}

  InterfaceLanguage storedLanguage() const override;
  void store(InterfaceLanguage language) override;
  void applyStoredLanguage() override;

 private:
  std::shared_ptr<platform::SettingsStore> defaults_;
  std::string key_;
  std::shared_ptr<platform::SettingsStore> processDefaults_;
};

class InMemoryInterfaceLanguagePreferences final : public InterfaceLanguagePreferencesStoring {
 public:
  explicit InMemoryInterfaceLanguagePreferences(InterfaceLanguage language) : value_(language) {}
  InterfaceLanguage storedLanguage() const override;
  void store(InterfaceLanguage language) override;
  void applyStoredLanguage() override {}

 private:
  mutable std::mutex mutex_;
  InterfaceLanguage value_;
};

}  // namespace qv::localization
