// Resolving the interface language and looking texts up in it.
#include "localization/InterfaceLanguage.h"

#include <unicode/uloc.h>
#include <charconv>

#include "localization/LocalizationCatalog.h"

namespace qv::localization {

namespace {

std::optional<std::string> languageCode(const std::string& identifier) {
  char code[ULOC_LANG_CAPACITY] = {};
  UErrorCode status = U_ZERO_ERROR;
  auto length = uloc_getLanguage(identifier.c_str(), code, ULOC_LANG_CAPACITY, &status);
  if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || length <= 0) return std::nullopt;
  return std::string(code, static_cast<std::size_t>(length));
}

// "de_DE.UTF-8@euro" → "de_DE"; "C" and "POSIX" name no language.
std::optional<std::string> localeName(std::string_view value) {
  auto end = value.find_first_of(".@");
  if (end != std::string_view::npos) value = value.substr(0, end);
  if (value.empty() || value == "C" || value == "POSIX") return std::nullopt;
  return std::string(value);
}

}  // namespace

std::optional<std::string_view> localeIdentifier(InterfaceLanguage language) {
  if (language == InterfaceLanguage::system) return std::nullopt;
  return rawValue(language);
}

InterfaceLanguage resolved(InterfaceLanguage language, std::span<const std::string> preferredLanguages) {
  if (language != InterfaceLanguage::system) return language;
  for (const auto& identifier : preferredLanguages) {
    auto code = languageCode(identifier);
    if (!code || *code == "system") continue;
    if (auto match = fromRaw<InterfaceLanguage>(*code)) return *match;
  }
  return InterfaceLanguage::english;
}

std::vector<std::string> systemPreferredLanguages(const platform::EnvironmentReading& environment) {
  std::vector<std::string> identifiers;
  // LANGUAGE is a priority list, honoured only with a real locale chosen.
  auto chosen = environment("LC_ALL");
  if (!chosen || chosen->empty()) chosen = environment("LC_MESSAGES");
  if (!chosen || chosen->empty()) chosen = environment("LANG");
  if (!chosen || !localeName(*chosen)) return identifiers;
  if (auto list = environment("LANGUAGE")) {
    std::size_t start = 0;
    while (start <= list->size()) {
      auto end = list->find(':', start);
      if (end == std::string::npos) end = list->size();
      if (auto name = localeName(std::string_view(*list).substr(start, end - start)))
        identifiers.push_back(*name);
      start = end + 1;
    }
  }
  identifiers.push_back(*localeName(*chosen));
  return identifiers;
}

std::string localized(InterfaceLanguage language, const LocalizableText& text,
                      const LocalizationCatalog& catalog) {
  auto shown =
      language == InterfaceLanguage::system ? resolved(language, systemPreferredLanguages()) : language;
  std::string_view format = text.defaultText;
  auto table = catalog.table(rawValue(shown));
  if (table)
    if (auto translated = table->text(text.key)) format = *translated;
  return interpolate(format, text.arguments);
}

std::string interpolate(std::string_view format, std::span<const std::string> arguments) {
  std::string out;
  std::size_t next = 0;
  for (std::size_t index = 0; index < format.size(); ++index) {
    if (format[index] != '%' || index + 1 >= format.size()) {
      out.push_back(format[index]);
      continue;
    }
    if (format[index + 1] == '%') {
      out.push_back('%');
      ++index;
      continue;
    }
    std::size_t cursor = index + 1;
    std::size_t position = next;
    // "%2$@": the second value.
    std::size_t digitsEnd = cursor;
    while (digitsEnd < format.size() && format[digitsEnd] >= '0' && format[digitsEnd] <= '9') ++digitsEnd;
    if (digitsEnd > cursor && digitsEnd < format.size() && format[digitsEnd] == '$') {
      std::size_t number = 0;
      std::from_chars(format.data() + cursor, format.data() + digitsEnd, number);
      position = number > 0 ? number - 1 : arguments.size();
      cursor = digitsEnd + 1;
    } else {
      ++next;
    }
    while (cursor < format.size() &&
           (format[cursor] == 'l' || format[cursor] == 'h' || format[cursor] == 'q'))
      ++cursor;
    if (cursor >= format.size() ||
        std::string_view("@dDiuUxXsfgeS").find(format[cursor]) == std::string_view::npos) {
      out.append(format.substr(index, cursor - index));
      index = cursor - 1;
      continue;
    }
    if (position < arguments.size()) out.append(arguments[position]);
    index = cursor;
  }
  return out;
}

}  // namespace qv::localization
