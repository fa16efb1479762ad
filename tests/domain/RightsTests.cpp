// The owner's ability switches, capability sets and delegation grants.
#include <gtest/gtest.h>

#include <chrono>

#include "core/Coder.h"
#include "domain/AgentPermissions.h"
#include "domain/CapabilitySet.h"
#include "domain/Delegation.h"

namespace qv::domain {
namespace {

TEST(AgentPermissions, FlagsListEveryAbility) {
  const auto none = AgentPermissions::none.flags();
  const auto all = AgentPermissions::all.flags();
  ASSERT_EQ(none.size(), 7u);
  ASSERT_EQ(all.size(), 7u);
  for (const auto& [name, isOn] : none) EXPECT_FALSE(isOn) << name;
  for (const auto& [name, isOn] : all) EXPECT_TRUE(isOn) << name;
  EXPECT_EQ(qv::allCases<AgentAbility>().front(), AgentAbility::terminateProcesses);
}

TEST(AgentPermissions, FromFlagsTakesOnlyExactNamesThatAreOn) {
  const auto permissions = AgentPermissions::fromFlags(
      {{"enterSecrets", true}, {"EnterSecrets", true}, {"changeDatabases", false}, {"launchRockets", true}});
  EXPECT_EQ(permissions, (AgentPermissions{{AgentAbility::enterSecrets}}));
  EXPECT_EQ(AgentPermissions::fromFlags({}), AgentPermissions::none);

  for (const auto& value : {AgentPermissions::none, AgentPermissions::all,
                            AgentPermissions{{AgentAbility::previewLocalPorts, AgentAbility::readSimulatorDatabases}}})
    EXPECT_EQ(AgentPermissions::fromFlags(value.flags()), value);
}

TEST(AgentPermissions, SettingChangesACopy) {
  const AgentPermissions allowed{{AgentAbility::previewLocalPorts}};
  EXPECT_EQ(allowed.setting(AgentAbility::previewLocalPorts, true), allowed);
  EXPECT_EQ(allowed.setting(AgentAbility::previewLocalPorts, false), AgentPermissions::none);
  auto changed = allowed;
  changed.set(AgentAbility::enterSecrets, true);
  EXPECT_TRUE(changed.allows(AgentAbility::enterSecrets));
  EXPECT_FALSE(allowed.allows(AgentAbility::enterSecrets));
}

TEST(AgentPermissions, JsonIsStrict) {
  EXPECT_EQ(qv::decodeText<AgentPermissions>(R"({"enabled":[]})").value(), AgentPermissions::none);
  EXPECT_EQ(qv::decodeText<AgentPermissions>(R"({"enabled":["enterSecrets"]})").value(),
            (AgentPermissions{{AgentAbility::enterSecrets}}));
  EXPECT_FALSE(qv::decodeText<AgentPermissions>(R"({"enabled":["enterSecrets","launchRockets"]})"));
  EXPECT_FALSE(qv::decodeText<AgentPermissions>(R"({})"));
  EXPECT_EQ(qv::encodeText(AgentPermissions{{AgentAbility::changeDatabases}}).value(),
            R"({"enabled":["changeDatabases"]})");
}

TEST(CapabilitySet, Delegability) {
  struct Case {
    std::uint32_t set;
    std::uint32_t issuer;
    bool expected;
  };
  const Case cases[] = {
      {0x2F, 0x7FF, true},          // watch within all
      {0x80, 0x7FF, false},         // files is never delegable
      {0x7F, 0x2F, false},          // more than the issuer has
      {0x0, 0x0, true},
      {0x7F, 0x7F, true},
      {0x80, 0xFFFFFFFF, false},
  };
  for (const auto& testCase : cases)
    EXPECT_EQ(CapabilitySet(testCase.set).isDelegable(CapabilitySet(testCase.issuer)), testCase.expected)
        << std::hex << testCase.set << " within " << testCase.issuer;
}

TEST(CapabilitySet, NamedSetsAndRestriction) {
  EXPECT_EQ(CapabilitySet::all.rawValue, 0x7FFu);
  EXPECT_EQ(CapabilitySet::watch,
            CapabilitySet::of({CapabilitySet::view, CapabilitySet::rejectApprovals, CapabilitySet::approveLowRisk,
                               CapabilitySet::approveMediumRisk, CapabilitySet::answerQuestions}));
  EXPECT_TRUE(CapabilitySet::of({}).isEmpty());
  EXPECT_FALSE(CapabilitySet::all.isRestricted());
  for (std::uint32_t raw : {0x2Fu, 0x0u, 0xFFFu}) EXPECT_TRUE(CapabilitySet(raw).isRestricted()) << raw;
  EXPECT_EQ(CapabilitySet::approval(ApprovalRisk::low), CapabilitySet::approveLowRisk);
  EXPECT_EQ(CapabilitySet::approval(ApprovalRisk::medium), CapabilitySet::approveMediumRisk);
  EXPECT_EQ(CapabilitySet::approval(ApprovalRisk::high), CapabilitySet::approveHighRisk);
}

TEST(CapabilitySet, SetAlgebra) {
  EXPECT_TRUE(CapabilitySet().contains(CapabilitySet()));
  EXPECT_TRUE(CapabilitySet::all.contains(CapabilitySet()));
  EXPECT_FALSE(CapabilitySet::terminal.contains(CapabilitySet(0x110)));

  CapabilitySet set(0x2);
  EXPECT_EQ(set.remove(CapabilitySet(0x3)), CapabilitySet(0x2));
  EXPECT_TRUE(set.isEmpty());
  set = CapabilitySet(0x2);
  EXPECT_EQ(set.remove(CapabilitySet(0x4)), std::nullopt);
  EXPECT_EQ(set, CapabilitySet(0x2));
  EXPECT_TRUE(CapabilitySet::view.isDisjoint(CapabilitySet::git));
  EXPECT_TRUE(CapabilitySet::all.isSuperset(CapabilitySet::watch));
}

TEST(CapabilitySet, JsonIsTheBareNumber) {
  EXPECT_EQ(qv::encodeText(CapabilitySet::all).value(), "2047");
  EXPECT_EQ(qv::decodeText<CapabilitySet>("47").value(), CapabilitySet::watch);
  EXPECT_EQ(qv::decodeText<CapabilitySet>("4294967295").value().rawValue, 0xFFFFFFFFu);
  for (const char* text : {R"("47")", "4294967296", "-1"}) EXPECT_FALSE(qv::decodeText<CapabilitySet>(text)) << text;
}

Delegation sampleDelegation() {
  return Delegation{DeviceID{"subject"},
                    qv::Bytes{1, 2, 3},
                    qv::Bytes{4, 5},
                    DeviceID{"iss"},
                    CapabilitySet::watch,
                    qv::timestampFromMicroseconds(1'000'200'000),
                    qv::timestampFromMicroseconds(2'000'000'000),
                    qv::Bytes{9}};
}

std::vector<std::uint8_t> tail(const qv::Bytes& bytes, std::size_t count) {
  return {bytes.data.end() - static_cast<std::ptrdiff_t>(count), bytes.data.end()};
}

TEST(Delegation, SignedBytesLayout) {
  const auto delegation = sampleDelegation();
  const auto bytes = delegation.signedBytes().value();
  ASSERT_EQ(bytes.size(), 68u + 3 + 2 + 3);
  // Devices verify signatures over these bytes: the label is part of what they sign.
  EXPECT_EQ(bytes.asText().substr(0, 24), "quorvantel/delegation/v1");
  const std::vector<std::uint8_t> afterLabel(bytes.data.begin() + 24, bytes.data.begin() + 24 + 4 + 3 + 4 + 2);
  EXPECT_EQ(afterLabel, (std::vector<std::uint8_t>{0, 0, 0, 3, 1, 2, 3, 0, 0, 0, 2, 4, 5}));
  const std::vector<std::uint8_t> capabilities(bytes.data.begin() + 24 + 13 + 7, bytes.data.begin() + 24 + 13 + 7 + 8);
  EXPECT_EQ(capabilities, (std::vector<std::uint8_t>{0, 0, 0, 4, 0, 0, 0, 0x2F}));
  EXPECT_EQ(tail(bytes, 12), (std::vector<std::uint8_t>{0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0x07, 0xD0}));
}

TEST(Delegation, SignedBytesIgnoreSubjectSignatureAndSubSeconds) {
  const auto base = sampleDelegation();
  auto other = base;
  other.subject = DeviceID{"someone else"};
  other.signature = qv::Bytes{7, 7};
  EXPECT_NE(base, other);
  EXPECT_EQ(base.signedBytes(), other.signedBytes());

  auto later = base;
  later.issuedAt = qv::timestampFromMicroseconds(1'000'900'000);
  EXPECT_EQ(base.signedBytes(), later.signedBytes());
}

TEST(Delegation, SignedBytesEdgeValues) {
  auto delegation = sampleDelegation();
  delegation.subjectSigningKey = {};
  delegation.subjectAgreementKey = {};
  delegation.issuer = DeviceID{"a\xC3\xA9" "b"};  // three characters, four bytes
  delegation.expiresAt = qv::timestampFromMicroseconds(-500'000);
  const auto bytes = delegation.signedBytes().value();
  ASSERT_EQ(bytes.size(), 68u + 4);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.data.begin() + 24, bytes.data.begin() + 36),
            (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4}));
  EXPECT_EQ(tail(bytes, 12), (std::vector<std::uint8_t>{0, 0, 0, 8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(Delegation::signedBytes({}, {}, delegation.issuer, delegation.capabilities, delegation.issuedAt,
                                    delegation.expiresAt),
            bytes);
}

TEST(Delegation, ExpiresAtItsEnd) {
  const auto delegation = sampleDelegation();
  EXPECT_TRUE(delegation.isExpired(delegation.expiresAt));
  EXPECT_FALSE(delegation.isExpired(delegation.expiresAt - std::chrono::milliseconds(1)));
  EXPECT_EQ(Delegation::standardLifetime, std::chrono::days(14));
}

TEST(Delegation, JsonWithSecondsSince1970) {
  const auto delegation = sampleDelegation();
  const auto text = qv::encodeText(delegation, qv::CodingContext::seconds()).value();
  EXPECT_EQ(text,
            R"({"subject":{"rawValue":"subject"},"subjectSigningKey":"AQID","subjectAgreementKey":"BAU=",)"
            R"("issuer":{"rawValue":"iss"},"capabilities":47,"issuedAt":1000.2,"expiresAt":2000.0,"signature":"CQ=="})");
  EXPECT_EQ(qv::decodeText<Delegation>(text, qv::CodingContext::seconds()).value(), delegation);
  EXPECT_FALSE(qv::decodeText<Delegation>(R"({"subject":{"rawValue":"s"}})", qv::CodingContext::seconds()));
}

}  // namespace
}  // namespace qv::domain
