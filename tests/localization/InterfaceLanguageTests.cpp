#include <gtest/gtest.h>

#include "localization/InterfaceLanguageStorage.h"
#include "localization/LocalizationCatalog.h"
#include "support/TemporaryFolder.h"

namespace qv::localization {
namespace {

using platform::InMemorySettingsStore;
using platform::InMemorySettingsSuites;

AppInfo appWithGroup(std::string group) {
  return AppInfo{"Quorvantel Agent", "1.0", "1", "stage", std::move(group), ""};
}

TEST(InterfaceLanguageStorage, AppGroupChoosesTheSuite) {
  struct Case {
    std::string group;
    std::optional<std::string> suite;  // none: the standard store
  };
  const Case cases[] = {
      {"group.com.korvell.quorvantel", "group.com.korvell.quorvantel"},
      {"  group.x \n", "group.x"},
      {"$(APP_GROUP)", std::nullopt},
      {"group.$(X)", std::nullopt},
      {"", std::nullopt},
      {" \t\n", std::nullopt},
      {"../escape", std::nullopt},  // a suite that cannot be opened
  };
  for (const auto& testCase : cases) {
    InMemorySettingsSuites suites;
    auto store = InterfaceLanguageStorage::makeDefaults(appWithGroup(testCase.group), suites);
    if (testCase.suite) {
      EXPECT_EQ(store, suites.suite(*testCase.suite)) << testCase.group;
    } else {
      EXPECT_EQ(store, suites.standard()) << testCase.group;
    }
  }
}

TEST(InterfaceLanguageStorage, ReadingStoringAndMirroring) {
  InMemorySettingsStore defaults;
  InMemorySettingsStore process;
  EXPECT_EQ(InterfaceLanguageStorage::language(defaults), InterfaceLanguage::system);
  for (const char* unknown : {"klingon", "DE"}) {
    defaults.set("interface.language", std::string(unknown));
    EXPECT_EQ(InterfaceLanguageStorage::language(defaults), InterfaceLanguage::system) << unknown;
  }
  InterfaceLanguageStorage::store(InterfaceLanguage::german, defaults, InterfaceLanguageStorage::key,
                                  &process);
  EXPECT_EQ(defaults.string("interface.language"), "de");
  EXPECT_EQ(process.stringList("AppleLanguages"), std::vector<std::string>{"de"});
  EXPECT_EQ(InterfaceLanguageStorage::language(defaults), InterfaceLanguage::german);

  InterfaceLanguageStorage::store(InterfaceLanguage::system, defaults, InterfaceLanguageStorage::key,
                                  &process);
  EXPECT_EQ(defaults.string("interface.language"), "system") << "system is written, not removed";
  EXPECT_FALSE(process.value("AppleLanguages"));

  InterfaceLanguageStorage::store(InterfaceLanguage::french, defaults, InterfaceLanguageStorage::key,
                                  nullptr);
  EXPECT_EQ(defaults.string("interface.language"), "fr");
}

TEST(InterfaceLanguagePreferences, StoresBehaveAlike) {
  auto defaults = std::make_shared<InMemorySettingsStore>();
  auto process = std::make_shared<InMemorySettingsStore>();
  DefaultsInterfaceLanguagePreferences stored(defaults, "interface.language", process);
  defaults->set("interface.language", std::string("ja"));
  stored.applyStoredLanguage();
  EXPECT_EQ(process->stringList("AppleLanguages"), std::vector<std::string>{"ja"});
  stored.store(InterfaceLanguage::spanish);
  EXPECT_EQ(stored.storedLanguage(), InterfaceLanguage::spanish);

  InMemoryInterfaceLanguagePreferences memory(InterfaceLanguage::russian);
  EXPECT_EQ(memory.storedLanguage(), InterfaceLanguage::russian);
  memory.store(InterfaceLanguage::english);
  memory.applyStoredLanguage();
  EXPECT_EQ(memory.storedLanguage(), InterfaceLanguage::english);
}

TEST(InterfaceLanguage, ResolvesTheSystemChoiceFromPreferences) {
  using Languages = std::vector<std::string>;
  EXPECT_EQ(resolved(InterfaceLanguage::french, Languages{"de-CH"}), InterfaceLanguage::french);
  EXPECT_EQ(resolved(InterfaceLanguage::system, Languages{"de-CH", "en-US"}), InterfaceLanguage::german);
  EXPECT_EQ(resolved(InterfaceLanguage::system, Languages{"pt-BR"}), InterfaceLanguage::english);
  EXPECT_EQ(resolved(InterfaceLanguage::system, Languages{}), InterfaceLanguage::english);
  EXPECT_EQ(resolved(InterfaceLanguage::system, Languages{"", "system", "ja_JP"}),
            InterfaceLanguage::japanese);
  EXPECT_EQ(rawValue(InterfaceLanguage::german), "de");
  EXPECT_FALSE(localeIdentifier(InterfaceLanguage::system));
  EXPECT_EQ(localeIdentifier(InterfaceLanguage::spanish), "es");
}

TEST(InterfaceLanguage, SystemPreferencesComeFromTheLocaleVariables) {
  auto environment = [](std::map<std::string, std::string> values) {
    return [values](std::string_view name) -> std::optional<std::string> {
      auto found = values.find(std::string(name));
      return found == values.end() ? std::nullopt : std::optional(found->second);
    };
  };
  EXPECT_EQ(systemPreferredLanguages(environment({{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "fr:es"}})),
            (std::vector<std::string>{"fr", "es", "de_DE"}));
  EXPECT_EQ(systemPreferredLanguages(environment({{"LC_ALL", "ru_RU.UTF-8"}, {"LANG", "de_DE"}})),
            (std::vector<std::string>{"ru_RU"}));
  EXPECT_TRUE(systemPreferredLanguages(environment({{"LANG", "C.UTF-8"}, {"LANGUAGE", "fr"}})).empty());
}

TEST(InterfaceLanguage, LookupUsesTheTableOrFallsBackToTheSourceText) {
  test::TemporaryFolder resources;
  ASSERT_TRUE(platform::ensurePrivateDirectory(resources.path() / "de.lproj"));
  ASSERT_TRUE(platform::writeFileAtomically(resources.path() / "de.lproj" / "Localizable.json",
                                             std::string_view(R"({"files.count":"%lld Dateien in %@"})")));
  LocalizationCatalog catalog(resources.path());
  LocalizableText text{"files.count", "%lld files in %@", {"3", "src"}};
  EXPECT_EQ(localized(InterfaceLanguage::german, text, catalog), "3 Dateien in src");
  EXPECT_EQ(localized(InterfaceLanguage::french, text, catalog), "3 files in src") << "no French table";
  EXPECT_EQ(localized(InterfaceLanguage::german, LocalizableText{"other", "Other", {}}, catalog), "Other");

  auto loads = TableCache::shared().loads();
  EXPECT_TRUE(catalog.table("de"));
  EXPECT_EQ(TableCache::shared().loads(), loads) << "a cached table is not read again";
  test::TemporaryFolder elsewhere;
  EXPECT_FALSE(LocalizationCatalog(elsewhere.path()).table("de")) << "tables are cached per folder";
  EXPECT_FALSE(catalog.table("../de"));
}

TEST(InterfaceLanguage, InterpolationPlaceholders) {
  const std::vector<std::string> values = {"a", "b"};
  EXPECT_EQ(interpolate("%@ and %@", values), "a and b");
  EXPECT_EQ(interpolate("%2$@ before %1$@", values), "b before a");
  EXPECT_EQ(interpolate("100%% %d%", values), "100% a%");
  EXPECT_EQ(interpolate("%@ %@ %@", values), "a b ");
}

}  // namespace
}  // namespace qv::localization
