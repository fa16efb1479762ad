// The manifest's element types: versions, audiences, nodes, advisories, availability, switches, releases.
#include <gtest/gtest.h>

#include <string>

#include "ServiceManifest/Advisory.h"
#include "ServiceManifest/Availability.h"
#include "ServiceManifest/ManifestNode.h"
#include "ServiceManifest/ManifestRelease.h"
#include "ServiceManifest/ProductVersion.h"
#include "core/Coder.h"

namespace qv::manifest {
namespace {

template <class T>
std::expected<T, DecodeError> read(const std::string& json) {
  return decodeText<T>(json);
}

template <class T>
std::string failure(const std::string& json) {
  const auto result = read<T>(json);
  return result ? "decoded" : result.error().message;
}

std::string repeated(std::string_view piece, int count) {
  std::string out;
  for (int index = 0; index < count; ++index) out += piece;
  return out;
}

TEST(ProductVersion, ParsesTwoOrThreeRunsOfDigitsOnly) {
  EXPECT_EQ(ProductVersion::parse("2.0"), (ProductVersion{2, 0, 0}));
  EXPECT_EQ(ProductVersion::parse("01.002"), (ProductVersion{1, 2, 0}));
  EXPECT_EQ(ProductVersion::parse("2.0")->description(), "2.0.0");
  for (const char* text : {"2.0.0.1", "2", "", "2..0", " 2.0", "2.0 ", "v2.0", "+2.0", "2.0-beta", "2.-1",
                           "99999999999999999999.0", ".2.0", "2.0."})
    EXPECT_FALSE(ProductVersion::parse(text)) << text;
}

TEST(ProductVersion, OrdersNumerically) {
  EXPECT_LT(*ProductVersion::parse("1.9.9"), *ProductVersion::parse("1.10.0"));
  EXPECT_LT(*ProductVersion::parse("1.99.99"), *ProductVersion::parse("2.0.0"));
}

TEST(ProductVersion, ReadsOnlyFromVersionText) {
  EXPECT_EQ(failure<ProductVersion>(R"("2.0-beta")"), "Не версия продукта: 2.0-beta");
  // A number is the coder's type mismatch, not a malformed version.
  EXPECT_EQ(failure<ProductVersion>("2.0").find("Не версия"), std::string::npos);
}

TEST(ManifestAudience, MatchesPlatformsAndInclusiveBounds) {
  const ProductVersion v309{3, 0, 9}, v310{3, 1, 0}, v400{4, 0, 0};
  const auto minimum = read<ManifestAudience>(R"({"minVersion": "3.1"})");
  ASSERT_TRUE(minimum);
  EXPECT_TRUE(minimum->includes(ManifestPlatform::linux, v310));
  EXPECT_TRUE(minimum->includes(ManifestPlatform::ios, v400));
  EXPECT_FALSE(minimum->includes(ManifestPlatform::macos, v309));

  const auto unknownOnly = read<ManifestAudience>(R"({"platforms": ["windows", "IOS"]})");
  ASSERT_TRUE(unknownOnly);
  EXPECT_EQ(unknownOnly->platforms, EnumSet<ManifestPlatform>{});
  EXPECT_FALSE(unknownOnly->includes(ManifestPlatform::ios, v400));

  const auto twice = read<ManifestAudience>(R"({"platforms": ["ios", "ios", "tvos"]})");
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->platforms, EnumSet<ManifestPlatform>{ManifestPlatform::ios});

  const auto everyone = read<ManifestAudience>("{}");
  ASSERT_TRUE(everyone);
  EXPECT_TRUE(everyone->includes(ManifestPlatform::linux, v309));
  const auto crossed = read<ManifestAudience>(R"({"minVersion": "4.0", "maxVersion": "3.0"})");
  EXPECT_FALSE(crossed->includes(ManifestPlatform::linux, v310));

  EXPECT_FALSE(read<ManifestAudience>(R"({"minVersion": "3.x"})"));
  EXPECT_FALSE(read<ManifestAudience>(R"({"platforms": ["ios", 1]})"));
  EXPECT_FALSE(read<ManifestAudience>(R"({"platforms": "ios"})"));
}

std::string node(const std::string& members) {
  return R"({"id": "n1", "host": "node.example.org", "port": 7443, "state": "available", )" + members + "}";
}

const std::string fingerprint44 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

TEST(ManifestNode, KeepsKnownRolesAndNamesTheUnknownOnes) {
  const auto mixed = read<ManifestNode>(node(R"("roles": ["signaling", "relay2"])"));
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed->roles, EnumSet<domain::RendezvousRole>{domain::RendezvousRole::signaling});
  EXPECT_EQ(failure<ManifestNode>(node(R"("roles": ["Signaling", "a\"b\\"])")),
            R"(Ни одной знакомой роли: ["Signaling", "a\"b\\"])");
  EXPECT_EQ(failure<ManifestNode>(node(R"("roles": [])")), "Ни одной знакомой роли: []");
  EXPECT_EQ(read<ManifestNode>(node(R"("roles": ["push"])"))->endpoint().roles,
            EnumSet<domain::RendezvousRole>{domain::RendezvousRole::push});
}

TEST(ManifestNode, FingerprintMustBeStandardBase64Of32Bytes) {
  EXPECT_EQ(read<ManifestNode>(node(R"("roles": ["push"], "keyFingerprint": ")" + fingerprint44 + "\""))
                ->keyFingerprint->size(),
            32u);
  EXPECT_FALSE(read<ManifestNode>(node(R"("roles": ["push"], "keyFingerprint": null)"))->keyFingerprint);
  for (const std::string& text : {std::string("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg=="),  // 31 bytes
                                  std::string("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g"),  // 33 bytes
                                  std::string("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh-_")})
    EXPECT_EQ(failure<ManifestNode>(node(R"("roles": ["push"], "keyFingerprint": ")" + text + "\"")),
              "Не SHA-256 в Base64: " + text);
}

TEST(ManifestNode, WithoutAPinnedKeyKeepsOnlyAlternatesOnItsHostOrAtAddressLiterals) {
  const std::string alternates =
      R"("alternates": [{"host": "NODE.example.org", "port": 1}, {"host": "192.0.2.1", "port": 2},
      {"host": "2001:db8::1", "port": 3}, {"host": "other.example.org", "port": 4}, {"host": "node.example.org", "port": 7443}])";
  const auto unpinned = read<ManifestNode>(node(R"("roles": ["relay"], )" + alternates));
  ASSERT_TRUE(unpinned);
  std::vector<std::uint16_t> ports;
  for (const auto& alternate : unpinned->alternates) ports.push_back(alternate.port);
  EXPECT_EQ(ports, (std::vector<std::uint16_t>{1, 2, 3, 7443}));
  const auto pinned = read<ManifestNode>(
      node(R"("roles": ["relay"], "keyFingerprint": ")" + fingerprint44 + "\", " + alternates));
  EXPECT_EQ(pinned->alternates.size(), 5u);
}

TEST(ManifestNode, FailsOnWrongPortStateOrAlternate) {
  EXPECT_TRUE(
      read<ManifestNode>(R"({"id": "a", "host": "h", "port": 0, "state": "retired", "roles": ["push"]})"));
  for (
      const char* json :
      {R"({"id": "a", "host": "h", "port": 65536, "state": "available", "roles": ["push"]})",
       R"({"id": "a", "host": "h", "port": -1, "state": "available", "roles": ["push"]})",
       R"({"id": "a", "host": "h", "port": 1, "state": "gone", "roles": ["push"]})",
       R"({"id": "a", "host": "h", "port": 1, "state": "available", "roles": ["push"], "alternates": [{"host": "h"}]})",
       R"({"id": "a", "host": null, "port": 1, "state": "available", "roles": ["push"]})"})
    EXPECT_FALSE(read<ManifestNode>(json)) << json;
}

std::string advisory(const std::string& title, const std::string& body, const std::string& extra = "") {
  return R"({"id": "a1", "zone": "pushGateway", "startsAt": "2025-03-01T12:00:00Z", "endsAt": "2025-03-02T12:00:00.250Z",
             "title": ")" +
         title + R"(", "body": ")" + body + "\"" + extra + "}";
}

TEST(Advisory, TitleAndBodyLengthsCountCharacters) {
  const std::string lengths = "заголовок до 80, текст до 1000 знаков";
  EXPECT_TRUE(read<Advisory>(advisory(repeated("t", 80), repeated("b", 1000))));
  // Each a man, a zero-width joiner and a laptop: one character of several code points.
  EXPECT_TRUE(read<Advisory>(advisory(repeated("\U0001F468\u200D\U0001F4BB", 80), "b")));
  EXPECT_EQ(failure<Advisory>(advisory(repeated("t", 81), "b")), lengths);
  EXPECT_EQ(failure<Advisory>(advisory("t", repeated("b", 1001))), lengths);
  EXPECT_EQ(failure<Advisory>(advisory("", "b")), lengths);
  EXPECT_EQ(failure<Advisory>(advisory("t", "")), lengths);
}

TEST(Advisory, ReadsLevelLenientlyAndScopeStrictly) {
  const struct {
    std::string extra;
    std::optional<AdvisoryLevel> level;
  } cases[] = {
      {"", AdvisoryLevel::info},
      {R"(, "level": "degraded")", AdvisoryLevel::degraded},
      {R"(, "level": "maintenance")", AdvisoryLevel::maintenance},
      {R"(, "level": "Maintenance")", AdvisoryLevel::info},
      {R"(, "level": "critical")", AdvisoryLevel::info},
      {R"(, "level": null)", AdvisoryLevel::info},
      {R"(, "level": 2)", std::nullopt},
  };
  for (const auto& test : cases) {
    const auto decoded = read<Advisory>(advisory("t", "b", test.extra));
    EXPECT_EQ(decoded ? std::optional(decoded->level) : std::nullopt, test.level) << test.extra;
  }
  EXPECT_EQ(read<AdvisoryScope>(R"("all")"), AdvisoryScope(AdvisoryScopeCase::all{}));
  EXPECT_EQ(read<AdvisoryScope>(R"("nodeCatalog")"),
            AdvisoryScope(AdvisoryScopeCase::zone{ManifestZone::nodeCatalog}));
  EXPECT_EQ(failure<AdvisoryScope>(R"("ALL")"), "Незнакомая зона: ALL");
  auto missingZone = advisory("t", "b");
  missingZone.replace(missingZone.find(R"("zone": "pushGateway", )"), 23, "");
  EXPECT_FALSE(read<Advisory>(missingZone));
}

TEST(Advisory, ForgivesABadUrlButNotABadAudienceOrDate) {
  EXPECT_FALSE(read<Advisory>(advisory("t", "b", R"(, "url": 5)"))->url);
  EXPECT_FALSE(read<Advisory>(advisory("t", "b", R"(, "url": "not a url")"))->url);
  EXPECT_TRUE(read<Advisory>(advisory("t", "b", R"(, "url": "https://example.org/a")"))->url);
  EXPECT_FALSE(read<Advisory>(advisory("t", "b", R"(, "audience": {"minVersion": "x"})")));
  auto spaced = advisory("t", "b");
  spaced.replace(spaced.find("2025-03-01T"), 11, "2025-03-01 ");
  EXPECT_EQ(failure<Advisory>(spaced), "Не время ISO 8601: 2025-03-01 12:00:00Z");
  // The end may precede the start.
  auto reversed = advisory("t", "b");
  reversed.replace(reversed.find("2025-03-02"), 10, "2025-02-01");
  EXPECT_TRUE(read<Advisory>(reversed));
}

TEST(Availability, RecordsAndSwitchesReadStrictly) {
  const auto record = read<AvailabilityRecord>(
      R"({"zone": "nodeCatalog", "state": "suspended", "expiresAt": "2020-01-01T00:00:00Z"})");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->state, ZoneState::suspended);
  EXPECT_FALSE(record->advisory);
  EXPECT_FALSE(read<AvailabilityRecord>(
      R"({"zone": "nodeCatalog", "state": "paused", "expiresAt": "2020-01-01T00:00:00Z"})"));
  EXPECT_FALSE(read<AvailabilityRecord>(
      R"({"zone": "nodeCatalog", "state": "degraded", "expiresAt": "2020-01-01T00:00:00Z", "advisory": 3})"));

  const auto plain =
      read<FeatureSwitch>(R"({"name": "f", "state": "off", "expiresAt": "2020-01-01T00:00:00Z"})");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->fixedIn);
  EXPECT_EQ(read<FeatureSwitch>(
                R"({"name": "f", "state": "off", "expiresAt": "2020-01-01T00:00:00Z", "fixedIn": "2.1"})")
                ->fixedIn,
            (ProductVersion{2, 1, 0}));
  EXPECT_FALSE(
      read<FeatureSwitch>(R"({"name": "f", "state": "paused", "expiresAt": "2020-01-01T00:00:00Z"})"));
  EXPECT_FALSE(read<FeatureSwitch>(
      R"({"name": "f", "state": "on", "expiresAt": "2020-01-01T00:00:00Z", "fixedIn": "2"})"));
}

std::string release(const std::string& url, const std::string& digest, const std::string& extra = "") {
  return R"({"platform": "linux", "version": "3.2", "url": ")" + url + R"(", "sha256": ")" + digest + "\"" +
         extra + "}";
}

const std::string digest = repeated("0123456789abcdef", 4);

TEST(ManifestRelease, NeedsAnHttpsArchiveAndALowercaseDigest) {
  const std::string https = "обновление качается только по https";
  const std::string hex = "sha256 — шестьдесят четыре шестнадцатеричных знака";
  const auto good = read<ManifestRelease>(release("https://example.org/a.tar", digest));
  ASSERT_TRUE(good);
  EXPECT_EQ(good->version, (ProductVersion{3, 2, 0}));
  EXPECT_TRUE(read<ManifestRelease>(release("HTTPS://example.org/a.tar", digest)));
  EXPECT_EQ(failure<ManifestRelease>(release("http://example.org/a.tar", digest)), https);
  EXPECT_EQ(failure<ManifestRelease>(release("example.org/a.tar", digest)), https);
  // The address is judged before the digest.
  EXPECT_EQ(failure<ManifestRelease>(release("http://example.org/a.tar", "x")), https);
  std::string withG = digest;
  withG[5] = 'g';
  std::string upper = digest;
  for (auto& character : upper) character = static_cast<char>(std::toupper(character));
  for (const auto& wrong : {upper, digest.substr(1), digest + "0", withG})
    EXPECT_EQ(failure<ManifestRelease>(release("https://example.org/a.tar", wrong)), hex) << wrong;
  EXPECT_FALSE(read<ManifestRelease>(
      R"({"platform": "windows", "version": "3.2", "url": "https://e.org/a", "sha256": ")" + digest + "\"}"));
}

TEST(ManifestRelease, DropsUnusableNotesAndMinimumSystem) {
  const auto decoded = read<ManifestRelease>(release(
      "https://example.org/a.tar", digest, R"(, "notes": "http://example.org/n", "minimumSystem": "six")"));
  ASSERT_TRUE(decoded);
  EXPECT_FALSE(decoded->notes);
  EXPECT_FALSE(decoded->minimumSystem);
  const auto kept = read<ManifestRelease>(release(
      "https://example.org/a.tar", digest, R"(, "notes": "https://example.org/n", "minimumSystem": "6.1")"));
  EXPECT_TRUE(kept->notes);
  EXPECT_EQ(kept->minimumSystem, (ProductVersion{6, 1, 0}));
}

}  // namespace
}  // namespace qv::manifest
