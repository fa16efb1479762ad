// Rendezvous endpoints: validation in checking order, display forms and JSON.
#include <gtest/gtest.h>

#include "core/Coder.h"
#include "domain/RendezvousEndpoint.h"

namespace qv::domain {
namespace {

using Defect = RendezvousEndpoint::Defect;

RendezvousEndpoint validEndpoint() {
  return RendezvousEndpoint{"relay.example.net", 7443, {RendezvousRole::signaling, RendezvousRole::push},
                            std::nullopt, std::nullopt, std::nullopt, {}};
}

TEST(RendezvousEndpoint, PlainEndpointIsValid) {
  const auto endpoint = validEndpoint();
  EXPECT_TRUE(endpoint.isValid());
  EXPECT_EQ(endpoint.entryPoints(), (std::vector<RendezvousEntryPoint>{{"relay.example.net", 7443}}));
  EXPECT_EQ(endpoint.displayName(), "relay.example.net");
  EXPECT_TRUE(endpoint.serves(RendezvousRole::push));
  EXPECT_FALSE(endpoint.serves(RendezvousRole::relay));
}

TEST(RendezvousEndpoint, FirstDefectInCheckingOrder) {
  struct Case {
    const char* label;
    void (*change)(RendezvousEndpoint&);
    std::optional<Defect> expected;
  };
  const Case cases[] = {
      {"three spaces", [](auto& e) { e.host = "   "; }, Defect::emptyHost},
      {"scheme and path", [](auto& e) { e.host = "https://relay.example.net/x"; }, Defect::hostIsNotBareAddress},
      {"space inside", [](auto& e) { e.host = "relay example"; }, Defect::hostIsNotBareAddress},
      {"spaces around", [](auto& e) { e.host = " relay.example.net "; }, std::nullopt},
      {"empty host before zero port", [](auto& e) { e.host = ""; e.port = 0; }, Defect::emptyHost},
      {"zero port", [](auto& e) { e.port = 0; }, Defect::zeroPort},
      {"no roles", [](auto& e) { e.roles = {}; }, Defect::noRoles},
      {"31 byte fingerprint", [](auto& e) { e.keyFingerprint = qv::Bytes(std::vector<std::uint8_t>(31)); }, Defect::malformedFingerprint},
      {"33 byte fingerprint", [](auto& e) { e.keyFingerprint = qv::Bytes(std::vector<std::uint8_t>(33)); }, Defect::malformedFingerprint},
      {"empty fingerprint", [](auto& e) { e.keyFingerprint = qv::Bytes(); }, Defect::malformedFingerprint},
      {"32 byte fingerprint", [](auto& e) { e.keyFingerprint = qv::Bytes(std::vector<std::uint8_t>(32)); }, std::nullopt},
      {"40 characters", [](auto& e) { e.name = std::string(40, 'n'); }, std::nullopt},
      {"40 characters with marks", [](auto& e) {
         std::string name;
         for (int i = 0; i < 40; ++i) name += "e\xCC\x81";
         e.name = name;
       }, std::nullopt},
      {"41 characters", [](auto& e) { e.name = std::string(41, 'n'); }, Defect::overlongName},
      {"region SG", [](auto& e) { e.region = "SG"; }, std::nullopt},
      {"region sg", [](auto& e) { e.region = "sg"; }, Defect::malformedRegion},
      {"region S1", [](auto& e) { e.region = "S1"; }, Defect::malformedRegion},
      {"region SGP", [](auto& e) { e.region = "SGP"; }, Defect::malformedRegion},
      {"region with a mark", [](auto& e) { e.region = "SG\xCC\x81"; }, Defect::malformedRegion},
      {"alternate port 0 before a repeat", [](auto& e) {
         e.alternates = {{"a.example", 0}, {"relay.example.net", 7443}};
       }, Defect::malformedAlternate},
      {"alternate with a path", [](auto& e) { e.alternates = {{"a.example/x", 1}}; }, Defect::malformedAlternate},
      {"alternate repeats the endpoint", [](auto& e) { e.alternates = {{"relay.example.net", 7443}}; }, Defect::duplicateAlternate},
      {"alternates differ in case", [](auto& e) { e.alternates = {{"a.example", 1}, {"A.example", 1}}; }, std::nullopt},
      {"alternates repeat", [](auto& e) { e.alternates = {{"a.example", 1}, {"b.example", 2}, {"a.example", 1}}; }, Defect::duplicateAlternate},
  };
  for (const auto& testCase : cases) {
    auto endpoint = validEndpoint();
    testCase.change(endpoint);
    EXPECT_EQ(endpoint.defect(), testCase.expected) << testCase.label;
  }
}

TEST(RendezvousEndpoint, DisplayNameAndFlag) {
  auto endpoint = validEndpoint();
  endpoint.name = "";
  EXPECT_EQ(endpoint.displayName(), "relay.example.net");
  endpoint.name = "  ";
  EXPECT_EQ(endpoint.displayName(), "  ");

  const std::string singapore = "\xF0\x9F\x87\xB8\xF0\x9F\x87\xAC";
  for (const char* region : {"SG", "sg", "Sg"}) {
    endpoint.region = region;
    EXPECT_EQ(endpoint.regionFlag(), singapore) << region;
  }
  for (const char* region : {"S1", "SGP", "S", "\xC3\x9F" "x"}) {
    endpoint.region = region;
    EXPECT_EQ(endpoint.regionFlag(), std::nullopt) << region;
  }
  endpoint.region.reset();
  EXPECT_EQ(endpoint.regionFlag(), std::nullopt);
}

TEST(RendezvousEndpoint, DefectTextsNameTheirLimits) {
  EXPECT_EQ(RendezvousEndpoint::text(Defect::malformedFingerprint), "the fingerprint is not 32 bytes");
  EXPECT_EQ(RendezvousEndpoint::text(Defect::overlongName), "the name is longer than 40 characters");
}

TEST(RendezvousEndpoint, JsonDefaultsAndStrictRoles) {
  const auto minimal = qv::decodeText<RendezvousEndpoint>(R"({"host":"h","port":7443,"roles":["signaling","signaling"]})");
  ASSERT_TRUE(minimal);
  EXPECT_EQ(minimal->roles, qv::EnumSet<RendezvousRole>{RendezvousRole::signaling});
  EXPECT_FALSE(minimal->keyFingerprint || minimal->name || minimal->region);
  EXPECT_TRUE(minimal->alternates.empty());
  EXPECT_EQ(qv::encodeText(*minimal).value(), R"({"host":"h","port":7443,"roles":["signaling"],"alternates":[]})");

  const auto withNulls = qv::decodeText<RendezvousEndpoint>(
      R"({"host":"h","port":1,"roles":["relay"],"name":null,"alternates":null,"keyFingerprint":"AAEC"})");
  ASSERT_TRUE(withNulls);
  EXPECT_EQ(withNulls->keyFingerprint, (qv::Bytes{0, 1, 2}));
  EXPECT_EQ(withNulls->defect(), Defect::malformedFingerprint);  // reading validates nothing

  EXPECT_FALSE(qv::decodeText<RendezvousEndpoint>(R"({"host":"h","port":1,"roles":["Signaling"]})"));
  EXPECT_FALSE(qv::decodeText<RendezvousEndpoint>(R"({"host":"h","port":65536,"roles":["relay"]})"));
  EXPECT_FALSE(qv::decodeText<RendezvousEndpoint>(R"({"host":"h","roles":["relay"]})"));
}

TEST(RendezvousEndpoints, FiltersByRole) {
  EXPECT_TRUE(RendezvousEndpoints::empty.isEmpty());
  EXPECT_EQ(qv::encodeText(RendezvousEndpoints::empty).value(), R"({"entries":[]})");
  auto second = validEndpoint();
  second.host = "second.example";
  second.roles = {RendezvousRole::relay, RendezvousRole::signaling};
  const RendezvousEndpoints list{{validEndpoint(), second}};
  EXPECT_EQ(list.endpoints(RendezvousRole::signaling).size(), 2u);
  EXPECT_EQ(list.endpoints(RendezvousRole::relay), std::vector<RendezvousEndpoint>{second});
  EXPECT_TRUE(RendezvousEndpoints{{validEndpoint()}}.endpoints(RendezvousRole::relay).empty());
}

}  // namespace
}  // namespace qv::domain
