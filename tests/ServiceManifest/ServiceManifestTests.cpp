// The manifest body: what is all-or-nothing, what a damaged element costs, and the zones in force.
#include <gtest/gtest.h>

#include <string>

#include "ServiceManifest/ManifestDate.h"
#include "ServiceManifest/ServiceManifest.h"

namespace qv::manifest {
namespace {

std::expected<ServiceManifest, ManifestError> decodeBody(const std::string& members) {
  return ServiceManifest::decode(
      Bytes::fromText(R"({"version": 5, "issuedAt": "2025-03-01T12:00:00Z")" + members + "}"));
}

std::string advisoryJson(const std::string& id) {
  return R"({"id": ")" + id +
         R"(", "zone": "all", "startsAt": "2025-03-01T12:00:00Z", "endsAt": "2025-03-02T12:00:00Z", "title": "t", "body": "b"})";
}

std::string nodeJson(const std::string& id, const std::string& host) {
  return R"({"id": ")" + id + R"(", "host": ")" + host +
         R"(", "port": 7443, "state": "available", "roles": ["push"]})";
}

TEST(ServiceManifestBody, VersionAndIssueDateAreAllOrNothing) {
  const auto malformed = ManifestError(ManifestErrorCase::malformedBody{});
  for (const char* text :
       {R"({"version": 0, "issuedAt": "2025-03-01T12:00:00Z"})",
        R"({"version": 1000000001, "issuedAt": "2025-03-01T12:00:00Z"})",
        R"({"version": -3, "issuedAt": "2025-03-01T12:00:00Z"})",
        R"({"version": "5", "issuedAt": "2025-03-01T12:00:00Z"})", R"({"issuedAt": "2025-03-01T12:00:00Z"})",
        R"({"version": 5, "issuedAt": 1740830400})", R"({"version": 5, "issuedAt": "2025-03-01 12:00:00Z"})",
        "[1]", "not json"}) {
    const auto decoded = ServiceManifest::decode(Bytes::fromText(text));
    EXPECT_EQ(decoded ? std::nullopt : std::optional(decoded.error()), malformed) << text;
  }
  for (const char* text : {R"({"version": 1, "issuedAt": "2025-03-01T12:00:00.250Z"})",
                           R"({"version": 1000000000, "issuedAt": "2025-03-01T14:00:00+02:00"})"})
    EXPECT_TRUE(ServiceManifest::decode(Bytes::fromText(text))) << text;
}

TEST(ServiceManifestBody, OptionalScalarsOfTheWrongTypeAreAbsent) {
  const auto decoded = decodeBody(R"(, "contour": 7, "refreshAfter": "soon")");
  ASSERT_TRUE(decoded);
  EXPECT_FALSE(decoded->contour);
  EXPECT_FALSE(decoded->refreshAfter);
  const auto named = decodeBody(R"(, "contour": "stage", "refreshAfter": 1200.5)");
  EXPECT_EQ(named->contour, "stage");
  EXPECT_EQ(named->refreshAfter, 1200.5);
  EXPECT_EQ(named->issuedAt, parseManifestDate("2025-03-01T12:00:00Z"));
}

TEST(ServiceManifestBody, SectionsDropDamagedElementsAndLaterDuplicates) {
  EXPECT_TRUE(decodeBody(R"(, "nodes": )" + nodeJson("a", "h") + R"(, "advisories": null)")->nodes.empty());
  const auto nodes = decodeBody(R"(, "nodes": [)" + nodeJson("a", "first") + ", " + nodeJson("b", "b") +
                                R"(, {"id": "c"}, )" + nodeJson("a", "second") + "]")
                         ->nodes;
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0].host, "first");
  EXPECT_EQ(nodes[1].id, "b");

  std::string distinct, shared;
  for (int index = 0; index < 25; ++index) {
    distinct += (index ? ", " : "") + advisoryJson("d" + std::to_string(index));
    // Ten of them share one id.
    shared += (index ? ", " : "") +
              advisoryJson(index % 2 == 0 && index < 20 ? "same" : "s" + std::to_string(index));
  }
  const auto first20 = decodeBody(R"(, "advisories": [)" + distinct + "]")->advisories;
  ASSERT_EQ(first20.size(), 20u);
  EXPECT_EQ(first20.back().id, "d19");
  EXPECT_EQ(decodeBody(R"(, "advisories": [)" + shared + "]")->advisories.size(), 16u);
}

TEST(ServiceManifestBody, MinimumVersionsKeepKnownPlatformsWithVersions) {
  const auto versions =
      decodeBody(R"(, "minimumVersions": {"ios": "2.1", "linux": "1.2.3", "windows": "1.0", "macos": "x"})")
          ->minimumVersions;
  EXPECT_EQ(versions, (std::map<ManifestPlatform, ProductVersion>{{ManifestPlatform::ios, {2, 1, 0}},
                                                                  {ManifestPlatform::linux, {1, 2, 3}}}));
  EXPECT_TRUE(decodeBody(R"(, "minimumVersions": {"ios": "2.1", "macos": 3})")->minimumVersions.empty());
}

TEST(ServiceManifestBody, ReasonsNameTheirValues) {
  EXPECT_EQ(reason(ManifestErrorCase::outdatedVersion{7, 9}), "version 7 is older than 9");
  EXPECT_EQ(reason(ManifestErrorCase::foreignContour{}), "issued for contour none");
  EXPECT_EQ(reason(ManifestErrorCase::foreignContour{"stage"}), "issued for contour stage");
  EXPECT_EQ(reason(ManifestErrorCase::unknownKeyID{"k1"}), "unknown key id k1");
  EXPECT_EQ(reason(ManifestErrorCase::malformedPublisherKey{"k1"}), "malformed publisher key k1");
  EXPECT_EQ(reason(ManifestErrorCase::malformedEnvelope{}), "malformed envelope");
}

TEST(ServiceZones, LastRecordInForceWins) {
  const auto now = *parseManifestDate("2025-03-01T12:00:00Z");
  const struct {
    const char* name;
    std::string availability;
    std::optional<ZoneState> state;
  } cases[] = {
      {"later wins",
       R"([{"zone": "pushGateway", "state": "degraded", "expiresAt": "2025-03-02T00:00:00Z"},
           {"zone": "pushGateway", "state": "suspended", "expiresAt": "2025-03-02T00:00:00Z", "advisory": "p1"}])",
       ZoneState::suspended},
      {"expired later one gives way",
       R"([{"zone": "pushGateway", "state": "degraded", "expiresAt": "2025-03-02T00:00:00Z"},
           {"zone": "pushGateway", "state": "suspended", "expiresAt": "2025-03-01T11:59:59Z"}])",
       ZoneState::degraded},
      {"expiring now is in force",
       R"([{"zone": "pushGateway", "state": "suspended", "expiresAt": "2025-03-01T12:00:00Z"}])",
       ZoneState::suspended},
      {"other zone",
       R"([{"zone": "nodeCatalog", "state": "suspended", "expiresAt": "2025-03-02T00:00:00Z"}])",
       std::nullopt},
  };
  for (const auto& test : cases) {
    const auto manifest = decodeBody(R"(, "availability": )" + test.availability);
    ASSERT_TRUE(manifest) << test.name;
    const auto status = ServiceZones::status(ManifestZone::pushGateway, *manifest, now);
    EXPECT_EQ(status ? std::optional(status->state) : std::nullopt, test.state) << test.name;
  }
  EXPECT_FALSE(ServiceZones::status(ManifestZone::pushGateway, std::nullopt, now));
}

TEST(ServiceZones, AdvisoryExplainsAStatusOnlyWhenNamed) {
  const auto manifest = *decodeBody(R"(, "advisories": [)" + advisoryJson("p1") + "]");
  const ZoneStatus named{ManifestZone::pushGateway, ZoneState::suspended, {}, "p1"};
  EXPECT_EQ(ServiceZones::advisory(named, manifest)->id, "p1");
  EXPECT_FALSE(ServiceZones::advisory({ManifestZone::pushGateway, ZoneState::suspended, {}, "p2"}, manifest));
  EXPECT_FALSE(ServiceZones::advisory({ManifestZone::pushGateway, ZoneState::suspended, {}, {}}, manifest));
}

}  // namespace
}  // namespace qv::manifest
