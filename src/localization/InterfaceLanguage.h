// The language of the agent's interface texts: one of six, or whatever the system prefers.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/Enum.h"
#include "platform/datafolder/DataFolder.h"

namespace qv::localization {

class LocalizationCatalog;

QV_ENUM_RAW(InterfaceLanguage, (system, "system"), (english, "en"), (russian, "ru"), (german, "de"),
            (french, "fr"), (spanish, "es"), (japanese, "ja"))

// A text to show: its lookup key, the English source text and the values it interpolates ("%@",
// "%lld", "%d" take the next value; "%2$@" names one).
struct LocalizableText {
  std::string key;
  std::string defaultText;
  std::vector<std::string> arguments;
};

// None for `system`.
std::optional<std::string_view> localeIdentifier(InterfaceLanguage language);

// The language the interface shows for a stored choice, given the system's preferred language
// identifiers in order; English when none of them is one of ours.
InterfaceLanguage resolved(InterfaceLanguage language, std::span<const std::string> preferredLanguages);

// The system's preferred language identifiers, from LANGUAGE, LC_ALL, LC_MESSAGES and LANG.
std::vector<std::string> systemPreferredLanguages(
    const platform::EnvironmentReading& environment = platform::processEnvironment);

// The text in `language` from the catalogue, or the source text when it has no translation. For
// `system`, the language is resolved from the system's preferences first.
std::string localized(InterfaceLanguage language, const LocalizableText& text,
                      const LocalizationCatalog& catalog);

// Fills a format's placeholders with already formatted values.
std::string interpolate(std::string_view format, std::span<const std::string> arguments);

}  // namespace qv::localization
