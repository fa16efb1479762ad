// Invitations and their text form, proofs, the issuer, the channel fingerprint and its table.
#include <gtest/gtest.h>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <set>

#include "SecurityKit/ChannelFingerprint.h"
#include "SecurityKit/Pairing.h"
#include "SecurityKit/TrustStore.h"
#include "SecurityTesting.h"
#include "core/Coder.h"

namespace qv::security {
namespace {

using namespace testing;

domain::RendezvousEndpoint node(std::string host, std::uint16_t port, qv::EnumSet<domain::RendezvousRole> roles) {
  domain::RendezvousEndpoint endpoint;
  endpoint.host = std::move(host);
  endpoint.port = port;
  endpoint.roles = roles;
  return endpoint;
}

PairingInvitation sampleInvitation() {
  const std::vector<std::uint8_t> secret = [] {
    std::vector<std::uint8_t> bytes(32);
    for (std::size_t index = 0; index < 32; ++index) bytes[index] = static_cast<std::uint8_t>(index);
    return bytes;
  }();
  return {hex(publicA), hex(publicB), PairingSecret(secret), "192.0.2.7:7444", seconds(1700000180.5), {}};
}

TEST(PairingInvitation, IdentifierFollowsTheSecretAlone) {
  auto invitation = sampleInvitation();
  EXPECT_EQ(hexText(invitation.identifier().span()), "4847a625b8121915640d48108c695ca7");
  auto elsewhere = invitation;
  elsewhere.endpoint = "198.51.100.1:1";
  EXPECT_EQ(elsewhere.identifier(), invitation.identifier());
  EXPECT_TRUE(invitation.isExpired(invitation.expiresAt));
  EXPECT_FALSE(invitation.isExpired(invitation.expiresAt - std::chrono::microseconds(1)));
}

TEST(PairingInvitation, TextFormRoundTrips) {
  auto invitation = sampleInvitation();
  const auto text = invitation.encoded();
  ASSERT_TRUE(text);
  ASSERT_TRUE(text->starts_with("quorvantel1:"));
  const auto json = *qv::parseJson(qv::base64Decode(text->substr(12))->asText());
  EXPECT_FALSE(json.contains("rendezvous"));
  EXPECT_EQ(json["expiresAt"].get<double>(), 1700000180.5);
  EXPECT_EQ(json["secret"], qv::base64Encode(invitation.secret.reveal()));
  EXPECT_EQ(PairingInvitation::decode(*text), invitation);

  invitation.rendezvous = {node("a.example", 7443, {domain::RendezvousRole::signaling})};
  EXPECT_EQ(PairingInvitation::decode(*invitation.encoded()), invitation);
}

TEST(PairingInvitation, MalformedTexts) {
  const auto text = *sampleInvitation().encoded();
  const auto base64 = text.substr(12);
  const std::string cases[] = {
      "",
      "Quorvantel1:" + base64,
      text + "\n",
      "quorvantel1: " + base64,
      "quorvantel1:" + base64.substr(0, base64.size() - 1),
      "quorvantel1:" + qv::base64Encode(qv::Bytes::fromText("not json").span()),
      "quorvantel1:" + qv::base64Encode(qv::Bytes::fromText(R"({"agentSigningKey":"AA=="})").span()),
      "quorvantel1:" + qv::base64Encode(qv::Bytes::fromText(
                           R"({"agentSigningKey":"AA==","agentAgreementKey":"AA==","secret":"AA==","endpoint":7,"expiresAt":1})")
                                             .span()),
  };
  for (const auto& candidate : cases)
    EXPECT_EQ(PairingInvitation::decode(candidate).error(), PairingError::malformedInvitation) << candidate;
}

TEST(PairingInvitation, ReadingDropsInvalidNodesButKeepsAnyCount) {
  auto json = *sampleInvitation().json();
  json["rendezvous"] = qv::Json::array();
  json["rendezvous"].push_back(*qv::encode(node("bad.example", 0, {domain::RendezvousRole::signaling})));
  for (int index = 0; index < 5; ++index)
    json["rendezvous"].push_back(*qv::encode(node("n" + std::to_string(index) + ".example", 7443, {domain::RendezvousRole::relay})));
  json["rendezvous"].push_back(qv::Json("not a node"));
  json["extra"] = true;
  const auto invitation = PairingInvitation::fromJson(json);
  ASSERT_TRUE(invitation);
  ASSERT_EQ(invitation->rendezvous.size(), 5u);
  EXPECT_EQ(invitation->rendezvous[0].host, "n0.example");
}

TEST(PairingProof, MatchesAnIndependentImplementationAndBindsBothKeys) {
  const auto invitation = sampleInvitation();
  const auto secret = invitation.secret.reveal();
  const auto proof = PairingProof::compute(secret, hex(publicA).span(), hex(publicC).span());
  EXPECT_EQ(hexText(proof.span()), "86b148f8d8b97f3199ca59d0877cc53f81370bbcc83451ea4aaf8ea2aab60e38");
  EXPECT_TRUE(PairingProof::isValid(proof.span(), secret, hex(publicA).span(), hex(publicC).span()));
  EXPECT_NE(PairingProof::compute(secret, hex(publicC).span(), hex(publicA).span()), proof);
  EXPECT_FALSE(PairingProof::isValid(proof.span(), secret, hex(publicA).span(), hex(publicB).span()));
  const std::vector<std::uint8_t> otherSecret(32, 9);
  EXPECT_FALSE(PairingProof::isValid(proof.span(), otherSecret, hex(publicA).span(), hex(publicC).span()));
  auto flipped = proof;
  flipped.data[31] ^= 0x80;
  for (const auto& wrong : {flipped, qv::Bytes(proof.span().first(31)), qv::Bytes{}})
    EXPECT_FALSE(PairingProof::isValid(wrong.span(), secret, hex(publicA).span(), hex(publicC).span()));
}

struct IssuerTest : ::testing::Test {
  TestClock clock;
  PairingInvitationIssuer issuer{std::chrono::seconds(180), clock.wall()};
  std::shared_ptr<const SoftwareKeyPair> agent = fixedPair(scalarA, scalarB);
  std::shared_ptr<const SoftwareKeyPair> device = SoftwareKeyPair::generate();

  PairingInvitation issue(const domain::RendezvousEndpoints& nodes = {}) {
    return issuer.issue(agent->signingPublicKey(), agent->agreementPublicKey(), "host:1", nodes);
  }
  qv::Bytes proofFor(const PairingInvitation& invitation) const {
    return PairingProof::compute(invitation.secret.reveal(), invitation.agentSigningKey.span(),
                                 device->signingPublicKey().span());
  }
  std::expected<PairingInvitation, PairingError> redeem(const PairingInvitation& invitation, const qv::Bytes& proof) {
    return issuer.redeem(invitation.identifier().span(), proof.span(), device->signingPublicKey().span());
  }
};

TEST_F(IssuerTest, SingleUseWithinItsLifetime) {
  const auto invitation = issue();
  EXPECT_EQ(invitation.secret.size(), 32u);
  EXPECT_EQ(invitation.expiresAt, clock.now() + std::chrono::seconds(180));
  EXPECT_EQ(issuer.pendingCount(), 1);
  auto wrong = proofFor(invitation);
  wrong.data[0] ^= 1;
  EXPECT_EQ(redeem(invitation, wrong).error(), PairingError::invalidProof);
  EXPECT_TRUE(issuer.isRedeemable(invitation.identifier().span()));
  EXPECT_EQ(redeem(invitation, proofFor(invitation)), invitation);
  EXPECT_EQ(redeem(invitation, proofFor(invitation)).error(), PairingError::invitationAlreadyUsed);
  EXPECT_FALSE(issuer.isRedeemable(invitation.identifier().span()));
  EXPECT_EQ(issuer.pendingCount(), 0);
  clock.advance(std::chrono::seconds(180));
  EXPECT_EQ(redeem(invitation, proofFor(invitation)).error(), PairingError::invalidProof);
  EXPECT_EQ(issuer.redeem(qv::Bytes(std::vector<std::uint8_t>(16, 0)).span(), wrong.span(),
                          device->signingPublicKey().span())
                .error(),
            PairingError::invalidProof);
}

TEST_F(IssuerTest, LapsedInvitationsArePrunedAndCancelled) {
  const auto first = issue();
  clock.advance(std::chrono::seconds(181));
  EXPECT_EQ(redeem(first, proofFor(first)).error(), PairingError::invalidProof);
  const auto second = issue();
  EXPECT_TRUE(issuer.isRedeemable(second.identifier().span()));
  issuer.cancel(second.identifier().span());
  EXPECT_FALSE(issuer.isRedeemable(second.identifier().span()));

  PairingInvitationIssuer instant(std::chrono::seconds(0), clock.wall());
  const auto gone = instant.issue(agent->signingPublicKey(), agent->agreementPublicKey(), "h", {});
  EXPECT_EQ(instant.redeem(gone.identifier().span(), proofFor(gone).span(), device->signingPublicKey().span()).error(),
            PairingError::invalidProof);
}

TEST_F(IssuerTest, NamesTheFirstThreeValidSignallingNodes) {
  using domain::RendezvousRole;
  const domain::RendezvousEndpoints nodes{{
      node("relay.example", 1, {RendezvousRole::relay}),
      node("one.example", 1, {RendezvousRole::signaling, RendezvousRole::push}),
      node("broken example", 1, {RendezvousRole::signaling}),
      node("two.example", 1, {RendezvousRole::signaling}),
      node("push.example", 1, {RendezvousRole::push}),
      node("three.example", 1, {RendezvousRole::signaling}),
      node("four.example", 1, {RendezvousRole::signaling}),
  }};
  const auto invitation = issue(nodes);
  std::vector<std::string> hosts;
  for (const auto& chosen : invitation.rendezvous) hosts.push_back(chosen.host);
  EXPECT_EQ(hosts, (std::vector<std::string>{"one.example", "two.example", "three.example"}));
}

TEST(ChannelFingerprint, MatchesAnIndependentImplementation) {
  const auto fingerprint = ChannelFingerprint::compute(hex(publicA).span(), hex(publicC).span(), 7);
  EXPECT_EQ(hexText(fingerprint.digest.span()), "0672b12f22404e720c1a61873dc21c1eca235b54fba4a459fdcb5f03e99d7902");
  EXPECT_EQ(fingerprint, ChannelFingerprint::compute(hex(publicC).span(), hex(publicA).span(), 7));
  ASSERT_EQ(fingerprint.symbols.size(), 7u);
  // Digest bytes 06 72 b1 2f 22 40 4e select entries 6, 50, 49, 47, 34, 0 and 14.
  const auto& table = FingerprintAlphabet::symbols();
  EXPECT_EQ(fingerprint.symbols, (std::vector<FingerprintSymbol>{table[6], table[50], table[49], table[47], table[34],
                                                                 table[0], table[14]}));
  EXPECT_EQ(fingerprint.spokenText(), "панда, гитара, капля, радуга, лимон, собака, курица");
  EXPECT_EQ(fingerprint.displayText(), std::string(table[6].emoji) + " " + std::string(table[50].emoji) + " " +
                                           std::string(table[49].emoji) + " " + std::string(table[47].emoji) + " " +
                                           std::string(table[34].emoji) + " " + std::string(table[0].emoji) + " " +
                                           std::string(table[14].emoji));
}

TEST(ChannelFingerprint, PrefixKeysAndRebuilding) {
  // A key that is a prefix of the other is hashed first, whichever side holds it.
  const auto longer = qv::Bytes{1, 2, 3};
  const auto shorter = qv::Bytes{1, 2};
  EXPECT_EQ(ChannelFingerprint::compute(longer.span(), shorter.span(), 7),
            ChannelFingerprint::compute(shorter.span(), longer.span(), 7));

  const auto computed = ChannelFingerprint::compute(hex(publicA).span(), hex(publicB).span(), 7);
  EXPECT_EQ(ChannelFingerprint::fromDigest(computed.digest, 7), computed);
  EXPECT_FALSE(ChannelFingerprint::fromDigest(qv::Bytes{1, 2, 3, 4, 5, 6}, 7));
  EXPECT_FALSE(ChannelFingerprint::fromDigest(computed.digest, 0));
  const auto seven = ChannelFingerprint::fromDigest(qv::Bytes{0x00, 0x40, 0x3F, 0xFF, 0x80, 0xC1, 0x01}, 7);
  ASSERT_TRUE(seven);
  EXPECT_EQ(seven->digest.size(), 7u);
  EXPECT_EQ(seven->symbols[0], seven->symbols[1]);
  EXPECT_EQ(seven->symbols[2], seven->symbols[3]);
  EXPECT_EQ(seven->symbols[4], seven->symbols[0]);
  EXPECT_EQ(seven->symbols[5], seven->symbols[6]);
  EXPECT_TRUE(seven->matches(*ChannelFingerprint::fromDigest(seven->digest, 3)));
  EXPECT_FALSE(seven->matches(computed));
}

// The code points of a UTF-8 text.
std::vector<UChar32> codePoints(std::string_view text) {
  std::vector<UChar32> points;
  for (std::int32_t offset = 0; offset < static_cast<std::int32_t>(text.size());) {
    UChar32 point = 0;
    U8_NEXT(text.data(), offset, static_cast<std::int32_t>(text.size()), point);
    points.push_back(point);
  }
  return points;
}

TEST(FingerprintAlphabet, TableHasItsForm) {
  const auto& table = FingerprintAlphabet::symbols();
  std::set<std::string_view> emoji;
  std::set<std::string_view> names;
  int astral = 0;
  int twoWordNames = 0;
  for (const auto& symbol : table) {
    emoji.insert(symbol.emoji);
    names.insert(symbol.name);
    const auto picture = codePoints(symbol.emoji);
    ASSERT_EQ(picture.size(), 1u) << symbol.name;
    // Shown as a picture by default, so no variation selector is needed.
    EXPECT_TRUE(u_hasBinaryProperty(picture[0], UCHAR_EMOJI_PRESENTATION)) << symbol.name;
    if (picture[0] > 0xFFFF) ++astral;
    const auto letters = codePoints(symbol.name);
    EXPECT_GE(letters.size(), 3u) << symbol.name;
    EXPECT_LE(letters.size(), 12u) << symbol.name;
    for (const auto letter : letters) {
      if (letter == ' ') continue;
      EXPECT_TRUE((letter >= 0x0430 && letter <= 0x044F) || letter == 0x0451) << symbol.name;
    }
    const auto spaces = std::count(symbol.name.begin(), symbol.name.end(), ' ');
    EXPECT_LE(spaces, 1) << symbol.name;
    twoWordNames += static_cast<int>(spaces);
  }
  EXPECT_EQ(emoji.size(), 64u);
  EXPECT_EQ(names.size(), 64u);
  EXPECT_EQ(astral, 60);
  EXPECT_EQ(twoWordNames, 1);
  EXPECT_EQ(FingerprintAlphabet::defaultSymbolCount, 7);
}

}  // namespace
}  // namespace qv::security

namespace qv::security {
namespace {

// Names a peer or the pairing service relies on: each pairing failure maps to the wire failure of the
// same name, and device kinds travel as these texts.
TEST(PairingNames, ArePinned) {
  const std::vector<std::string_view> errors = {"malformedInvitation", "invitationExpired", "invitationAlreadyUsed",
                                                "invalidProof", "fingerprintMismatch", "rejectedByUser",
                                                "confirmationTimeout", "noPairingInProgress"};
  ASSERT_EQ(qv::caseCount<PairingError>(), errors.size());
  for (std::size_t index = 0; index < errors.size(); ++index)
    EXPECT_EQ(qv::rawValue(static_cast<PairingError>(index)), errors[index]);
  const std::vector<std::string_view> kinds = {"iPhone", "iPad", "mac", "watch"};
  ASSERT_EQ(qv::caseCount<DeviceKind>(), kinds.size());
  for (std::size_t index = 0; index < kinds.size(); ++index)
    EXPECT_EQ(qv::rawValue(static_cast<DeviceKind>(index)), kinds[index]);
  EXPECT_EQ(PairingInvitation::textTag, "quorvantel1:");
}

}  // namespace
}  // namespace qv::security
