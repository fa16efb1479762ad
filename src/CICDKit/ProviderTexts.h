// The few texts CI providers make for the owner to read ("Queued", "The build log", " · failure is
// allowed"), in the interface language the owner chose.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "localization/InterfaceLanguage.h"
#include "localization/LocalizationCatalog.h"

namespace qv::platform {
class SettingsStore;
}

namespace qv::cicd {

using ProviderTexts = std::function<std::string(const localization::LocalizableText&)>;

// The English source texts with their values filled in.
ProviderTexts englishProviderTexts();
// The CI module's catalogue in the language stored under the interface-language key, read at every text.
ProviderTexts storedLanguageProviderTexts(std::shared_ptr<const platform::SettingsStore> defaults,
                                          localization::LocalizationCatalog catalog);

}  // namespace qv::cicd
