// The running build's version, advisory selection, dismissals and minimum versions.
#include <gtest/gtest.h>

#include "ServiceManifest/DismissedAdvisories.h"
#include "ServiceManifest/ManifestDate.h"
#include "ServiceManifest/ProductBuild.h"
#include "core/Coder.h"
#include "platform/settings/SettingsStore.h"

namespace qv::manifest {
namespace {

using namespace std::chrono_literals;

Timestamp at(const char* text) {
  return *parseManifestDate(text);
}

Advisory advisory(std::string id, const char* startsAt, const char* endsAt,
                  std::optional<ManifestAudience> audience = std::nullopt) {
  return {std::move(id),
          AdvisoryLevel::info,
          AdvisoryScopeCase::all{},
          at(startsAt),
          at(endsAt),
          "t",
          "b",
          {},
          std::move(audience)};
}

const ProductBuild build{ManifestPlatform::linux, {2, 3, 1}};

TEST(MarketingVersion, ReadsTheLeadingRunOfNumeralsAndDots) {
  const struct {
    const char* text;
    std::optional<ProductVersion> version;
  } cases[] = {
      {"2.4.1", ProductVersion{2, 4, 1}},
      {"2.4", ProductVersion{2, 4, 0}},
      {"2.4.1 (311)", ProductVersion{2, 4, 1}},
      {"2.4.1-beta", ProductVersion{2, 4, 1}},
      {"2.4.", ProductVersion{2, 4, 0}},
      {"2.4..", std::nullopt},
      {"v2.4", std::nullopt},
      {"2", std::nullopt},
      {"", std::nullopt},
      {"2.4\u0661", std::nullopt},  // an Arabic-Indic one
  };
  for (const auto& test : cases) EXPECT_EQ(marketingVersion(test.text), test.version) << test.text;
  EXPECT_EQ(ProductBuild::running({"Quorvantel Agent", "0.1.0", "1", "stage", "", ""}),
            (ProductBuild{ManifestPlatform::linux, {0, 1, 0}}));
}

TEST(AdvisorySelection, WindowsWidenedByTheTolerance) {
  const struct {
    Advisory advisory;
    const char* now;
    bool shown;
  } cases[] = {
      {advisory("a", "2025-03-01T12:00:00Z", "2025-03-01T14:00:00Z"), "2025-03-01T11:00:00Z", true},
      {advisory("a", "2025-03-01T12:00:00Z", "2025-03-01T14:00:00Z"), "2025-03-01T10:59:59Z", false},
      {advisory("a", "2025-03-01T10:00:00Z", "2025-03-01T12:00:00Z"), "2025-03-01T13:00:00Z", true},
      {advisory("a", "2025-03-01T10:00:00Z", "2025-03-01T12:00:00Z"), "2025-03-01T13:00:01Z", false},
      // Reversed: shown only where the widened bounds overlap.
      {advisory("a", "2025-03-01T13:00:00Z", "2025-03-01T12:00:00Z"), "2025-03-01T12:30:00Z", true},
      {advisory("a", "2025-03-01T15:00:00Z", "2025-03-01T12:00:00Z"), "2025-03-01T13:30:00Z", false},
  };
  for (const auto& test : cases)
    EXPECT_EQ(
        AdvisorySelection::select({test.advisory}, at(test.now), build, AdvisorySelection::tolerance, {})
            .size(),
        test.shown ? 1u : 0u)
        << test.now;
}

TEST(AdvisorySelection, LeavesOutDismissedAndOtherAudiences) {
  const auto now = at("2025-03-01T12:30:00Z");
  const auto window = [](std::string id, std::optional<ManifestAudience> audience = std::nullopt) {
    return advisory(std::move(id), "2025-03-01T12:00:00Z", "2025-03-01T13:00:00Z", std::move(audience));
  };
  const std::vector<Advisory> input = {
      window("phones", ManifestAudience{EnumSet<ManifestPlatform>{ManifestPlatform::ios}, {}, {}}),
      window("nobody", ManifestAudience{EnumSet<ManifestPlatform>{}, {}, {}}),
      window("dismissed"),
      window("this computer", ManifestAudience{EnumSet<ManifestPlatform>{ManifestPlatform::linux}, {}, {}}),
      window("everyone"),
  };
  // A dismissal hides whatever its date.
  const std::map<std::string, Timestamp> dismissed = {{"dismissed", at("2020-01-01T00:00:00Z")}};
  std::vector<std::string> ids;
  for (const auto& shown :
       AdvisorySelection::select(input, now, build, AdvisorySelection::tolerance, dismissed))
    ids.push_back(shown.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"this computer", "everyone"}));
}

TEST(DismissedAdvisories, PrunedAnHourAfterTheAdvisoryEnds) {
  const auto now = at("2025-03-01T12:00:00Z");
  DismissedAdvisories dismissed;
  dismissed.dismiss(advisory("old", "2025-03-01T09:00:00Z", "2025-03-01T10:59:59Z"));
  dismissed.dismiss("edge", now - 1h);
  dismissed.dismiss(advisory("twice", "2025-03-01T09:00:00Z", "2025-03-01T10:00:00Z"));
  dismissed.dismiss(advisory("twice", "2025-03-01T09:00:00Z", "2025-03-02T10:00:00Z"));
  dismissed.prune(now, DismissedAdvisories::standardGrace);
  EXPECT_EQ(dismissed.records,
            (std::map<std::string, Timestamp>{{"edge", now - 1h}, {"twice", at("2025-03-02T10:00:00Z")}}));
}

TEST(DismissedAdvisories, SettingsKeepTheJsonFormAndForgiveDamage) {
  auto settings = std::make_shared<platform::InMemorySettingsStore>();
  SettingsDismissedAdvisories store(settings);
  store.save({});
  EXPECT_EQ(settings->string(SettingsDismissedAdvisories::standardKey), R"({"records":{}})");
  DismissedAdvisories value;
  // One second after 2001-01-01.
  value.dismiss("a", at("2001-01-01T00:00:01Z"));
  store.save(value);
  EXPECT_EQ(settings->string(SettingsDismissedAdvisories::standardKey), R"({"records":{"a":1.0}})");
  EXPECT_EQ(store.load(), value);
  for (const auto& damaged :
       {platform::SettingValue(std::string("not json")), platform::SettingValue(true)}) {
    settings->set(SettingsDismissedAdvisories::standardKey, damaged);
    EXPECT_EQ(store.load(), DismissedAdvisories{});
  }
}

TEST(MinimumVersions, JudgesTheBuildsOwnPlatform) {
  ServiceManifest manifest;
  manifest.minimumVersions = {{ManifestPlatform::linux, {2, 0, 0}}};
  EXPECT_FALSE(MinimumVersions::outdated({ManifestPlatform::linux, {2, 0, 0}}, manifest));
  const auto outdated = MinimumVersions::outdated({ManifestPlatform::linux, {1, 9, 9}}, manifest);
  EXPECT_EQ(outdated, (OutdatedBuild{{1, 9, 9}, {2, 0, 0}, ManifestPlatform::linux}));
  EXPECT_EQ(outdated->id(), "minimum-version-2.0.0");
  EXPECT_EQ(outdated->updatePath(), UpdatePath::agentUpdate);
  manifest.minimumVersions = {{ManifestPlatform::ios, {9, 0, 0}}};
  EXPECT_FALSE(MinimumVersions::outdated({ManifestPlatform::linux, {1, 0, 0}}, manifest));
  EXPECT_FALSE(MinimumVersions::outdated(build, std::nullopt));
}

}  // namespace
}  // namespace qv::manifest
