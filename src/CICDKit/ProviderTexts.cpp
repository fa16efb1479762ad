// Provider texts in English or in the stored interface language.
#include "CICDKit/ProviderTexts.h"

#include "localization/InterfaceLanguageStorage.h"

namespace qv::cicd {

ProviderTexts englishProviderTexts() {
  return [](const localization::LocalizableText& text) {
    return localization::interpolate(text.defaultText, text.arguments);
  };
}

ProviderTexts storedLanguageProviderTexts(std::shared_ptr<const platform::SettingsStore> defaults,
                                          localization::LocalizationCatalog catalog) {
  return [defaults = std::move(defaults),
          catalog = std::move(catalog)](const localization::LocalizableText& text) {
    const auto language = localization::InterfaceLanguageStorage::language(*defaults);
    return localization::localized(language, text, catalog);
  };
}

}  // namespace qv::cicd
