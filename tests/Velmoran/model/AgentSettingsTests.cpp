// The settings readers: defaults when nothing is stored, conversions of what is, and the clamps.
#include <gtest/gtest.h>

#include <limits>

#include "Velmoran/model/AgentSettings.h"

namespace qv::app {
namespace {

using platform::SettingValue;
using Seconds = std::chrono::duration<double>;

struct Reader {
  std::shared_ptr<platform::InMemorySettingsStore> store = std::make_shared<platform::InMemorySettingsStore>();
  AgentSettings settings{store};
  AgentSettings& with(std::string_view key, std::optional<SettingValue> value) {
    if (value) store->set(key, *value); else store->remove(key);
    return settings;
  }
};

TEST(AgentSettings, IdleTimeout) {
  struct Case {
    std::optional<SettingValue> stored;
    IdleTimeout expected;
  };
  const Case cases[] = {
      {std::nullopt, Seconds(86400)},
      {SettingValue(0.0), std::nullopt},
      {SettingValue(-5.0), std::nullopt},
      {SettingValue(0.5), Seconds(0.5)},
      {SettingValue(std::int64_t{600}), Seconds(600)},
      {SettingValue(std::string("120")), Seconds(120)},
      {SettingValue(std::string("soon")), std::nullopt},
  };
  for (const auto& c : cases) {
    Reader reader;
    EXPECT_EQ(reader.with(SettingKey::terminalIdleTimeout, c.stored).idleTimeout(), c.expected);
  }
  Reader reader;
  reader.settings.setIdleTimeout(std::nullopt);
  EXPECT_EQ(reader.store->value(SettingKey::terminalIdleTimeout), SettingValue(0.0));
  EXPECT_EQ(reader.settings.idleTimeout(), std::nullopt);
}

TEST(AgentSettings, ScrollbackBytes) {
  struct Case {
    std::optional<SettingValue> stored;
    std::int64_t bytes;
  };
  const Case cases[] = {
      {std::nullopt, 67108864},
      {SettingValue(std::int64_t{0}), 67108864},
      {SettingValue(std::int64_t{-7}), 67108864},
      {SettingValue(std::int64_t{1}), 2097152},
      {SettingValue(std::int64_t{2}), 2097152},
      {SettingValue(std::int64_t{3}), 3145728},
      {SettingValue(std::int64_t{1024}), 1073741824},
      {SettingValue(std::int64_t{5000}), 1073741824},
      {SettingValue(std::numeric_limits<std::int64_t>::max()), 1073741824},
      {SettingValue(1e300), 1073741824},
      {SettingValue(std::string("many")), 67108864},
  };
  for (const auto& c : cases) {
    Reader reader;
    EXPECT_EQ(reader.with(SettingKey::terminalScrollbackMiB, c.stored).scrollbackBytes(), c.bytes);
  }
}

TEST(AgentSettings, SwitchesDefaultOnOrOffWhenNothingIsStored) {
  Reader reader;
  EXPECT_TRUE(reader.settings.keepsScreenUnlocked());
  EXPECT_TRUE(reader.settings.accessJournalEnabled());
  EXPECT_FALSE(reader.settings.diagnosticsDetailed());
  EXPECT_FALSE(reader.settings.requiresDeviceLocation());
  EXPECT_EQ(reader.settings.deviceLimit(), 1);

  reader.settings.setKeepsScreenUnlocked(false);
  reader.settings.setAccessJournalEnabled(false);
  reader.settings.setDiagnosticsDetailed(true);
  EXPECT_FALSE(reader.settings.keepsScreenUnlocked());
  EXPECT_FALSE(reader.settings.accessJournalEnabled());
  EXPECT_TRUE(reader.settings.diagnosticsDetailed());

  // Stored numbers and numeric texts convert; other texts read as false.
  EXPECT_TRUE(reader.with(SettingKey::keepsScreenUnlocked, SettingValue(std::int64_t{1})).keepsScreenUnlocked());
  EXPECT_FALSE(reader.with(SettingKey::keepsScreenUnlocked, SettingValue(std::string("0"))).keepsScreenUnlocked());
  EXPECT_FALSE(reader.with(SettingKey::keepsScreenUnlocked, SettingValue(std::string("maybe"))).keepsScreenUnlocked());
}

TEST(AgentSettings, TheLocationRequirementIsStoredOnlyWhenItChanges) {
  Reader reader;
  EXPECT_FALSE(reader.settings.setRequiresDeviceLocation(false));
  EXPECT_FALSE(reader.store->value(SettingKey::requiresDeviceLocation));
  EXPECT_TRUE(reader.settings.setRequiresDeviceLocation(true));
  EXPECT_FALSE(reader.settings.setRequiresDeviceLocation(true));
  EXPECT_TRUE(reader.settings.requiresDeviceLocation());
}

}  // namespace
}  // namespace qv::app
