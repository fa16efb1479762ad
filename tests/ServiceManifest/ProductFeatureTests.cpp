// The features the manifest's switches turn off: unknown names, ends, and the last switch deciding.
#include <gtest/gtest.h>

#include <string>

#include "ServiceManifest/ManifestDate.h"
#include "ServiceManifest/ProductFeature.h"

namespace qv::manifest {
namespace {

using namespace std::chrono_literals;

const Timestamp now = *parseManifestDate("2025-03-01T12:00:00Z");

ServiceManifest withSwitches(const std::string& switches) {
  return *ServiceManifest::decode(Bytes::fromText(R"({"version": 1, "issuedAt": "2025-03-01T12:00:00Z", "features": [)" +
                                                  switches + "]}"));
}

std::string switchJson(const std::string& name, const std::string& state, const std::string& expiresAt,
                       const std::string& extra = "") {
  return R"({"name": ")" + name + R"(", "state": ")" + state + R"(", "expiresAt": ")" + expiresAt + "\"" + extra +
         "}";
}

const std::string later = "2025-03-02T12:00:00Z";

TEST(FeatureSwitches, OnlyKnownNamesInForceCount) {
  const struct {
    std::string switches;
    bool liveActivityOn;
  } cases[] = {
      {"", true},
      {switchJson("liveActivity", "off", later), false},
      {switchJson("LiveActivity", "off", later), true},
      {switchJson("somethingNew", "off", later), true},
      {switchJson("liveActivity", "off", "2025-03-01T11:59:59Z"), true},
      {switchJson("liveActivity", "off", "2025-03-01T12:00:00Z"), false},
      {switchJson("liveActivity", "off", later) + ", " + switchJson("liveActivity", "on", later), true},
      {switchJson("liveActivity", "on", later) + ", " + switchJson("liveActivity", "off", later), false},
      {switchJson("liveActivity", "off", later) + ", " + switchJson("liveActivity", "on", "2025-03-01T11:00:00Z"),
       false},
  };
  for (const auto& test : cases) {
    const auto manifest = withSwitches(test.switches);
    EXPECT_EQ(FeatureSwitches::isEnabled(ProductFeature::liveActivity, manifest, now), test.liveActivityOn)
        << test.switches;
    EXPECT_TRUE(FeatureSwitches::isEnabled(ProductFeature::spotlightIndex, manifest, now)) << test.switches;
  }
  EXPECT_TRUE(FeatureSwitches::isEnabled(ProductFeature::liveActivity, std::nullopt, now));
  EXPECT_TRUE(FeatureSwitches::disabledFeatures(withSwitches(""), now).empty());
}

TEST(FeatureSwitches, TheLaterOffSwitchGivesItsFields) {
  const auto manifest =
      withSwitches(switchJson("cicdIntegrations", "on", later) + ", " +
                   switchJson("cicdIntegrations", "off", later, R"(, "reason": "first", "fixedIn": "0.3")") + ", " +
                   switchJson("cicdIntegrations", "off", "2025-03-03T12:00:00Z", R"(, "reason": "second")"));
  const auto disabled = FeatureSwitches::disabledFeatures(manifest, now);
  ASSERT_EQ(disabled.size(), 1u);
  EXPECT_EQ(disabled.at(ProductFeature::cicdIntegrations),
            (DisabledFeature{ProductFeature::cicdIntegrations, "second", std::nullopt,
                             *parseManifestDate("2025-03-03T12:00:00Z")}));
  // A fixing version older than any build still turns the feature off.
  const auto old = withSwitches(switchJson("spotlightIndex", "off", later, R"(, "fixedIn": "0.0.1")"));
  EXPECT_EQ(FeatureSwitches::disabledFeatures(old, now).at(ProductFeature::spotlightIndex).fixedIn,
            (ProductVersion{0, 0, 1}));
}

}  // namespace
}  // namespace qv::manifest
