// Issuing grants and the validator's matrix of refusals, each with its wire code.
#include <gtest/gtest.h>

#include "SecurityKit/Crypto.h"
#include "SecurityKit/DelegationValidation.h"
#include "SecurityTesting.h"
#include "core/Coder.h"

namespace qv::security {
namespace {

using namespace testing;

TEST(DelegationError, WireCodes) {
  const std::pair<DelegationError, std::string_view> cases[] = {
      {DelegationError::capabilitiesExceedIssuer, "NOT_PERMITTED_FOR_DEVICE"},
      {DelegationError::expired, "DELEGATION_EXPIRED"},
      {DelegationError::issuerUnknown, "NOT_AUTHORIZED"},
      {DelegationError::issuerRevoked, "ACCESS_REVOKED"},
      {DelegationError::invalidSignature, "NOT_AUTHORIZED"},
      {DelegationError::subjectMismatch, "NOT_AUTHORIZED"},
      {DelegationError::signingUnavailable, "NOT_AUTHORIZED"},
  };
  for (const auto& [error, code] : cases) EXPECT_EQ(wireCode(error), code) << qv::rawValue(error);
}

TEST(Delegation, SignedContentMatchesAnIndependentImplementation) {
  // The grant of the fixed keys, signed by key A with Python's cryptography package.
  const Delegation grant{deviceID(hex(publicC).span()),
                         hex(publicC),
                         hex(publicB),
                         deviceID(hex(publicA).span()),
                         CapabilitySet::watch,
                         seconds(1700000000),
                         seconds(1701209600),
                         hex("321c1d87e03671042380b10593e46ea588885bb0f2fa026b4710c6e59f061a4c"
                             "bb0924d76922ab42ff5d636d82ea71492f83423fe80dd1b4262b3593d3a8fa51")};
  const auto content = grant.signedBytes();
  ASSERT_TRUE(content);
  EXPECT_EQ(content->size(), 224u);
  EXPECT_EQ(hexText(crypto::sha256(content->span()).span()),
            "32b4276a468a39dbee37fb26d428b04b81e753dab3fe0a4e8e75e24d77d01b82");
  EXPECT_TRUE(SignatureVerifier::isValid(grant.signature.span(), content->span(), hex(publicA).span()));
}

struct DelegationTest : ::testing::Test {
  TestClock clock{seconds(1000.9)};
  std::shared_ptr<TrustStore> store = std::make_shared<TrustStore>(std::make_shared<InMemoryTrustStorage>(), clock.wall());
  std::shared_ptr<const SoftwareKeyPair> phoneKeys = SoftwareKeyPair::generate();
  std::shared_ptr<DeviceIdentity> phone =
      std::make_shared<DeviceIdentity>(std::make_shared<InMemoryKeyStore>(phoneKeys));
  std::shared_ptr<const SoftwareKeyPair> watchKeys = SoftwareKeyPair::generate();
  DelegationSubject watch = DelegationSubject::of(watchKeys->signingPublicKey(), watchKeys->agreementPublicKey());
  DelegationIssuer issuer{phone, clock.wall()};
  DelegationValidator validator{store, clock.wall()};

  void SetUp() override {
    TrustedDevice record;
    record.id = deviceID(phoneKeys->signingPublicKey().span());
    record.displayName = "phone";
    record.signingPublicKey = phoneKeys->signingPublicKey();
    record.agreementPublicKey = phoneKeys->agreementPublicKey();
    record.capabilities = CapabilitySet::all;
    ASSERT_TRUE(store->store(record));
  }

  Delegation grant(CapabilitySet capabilities = CapabilitySet::watch, double lifetime = 3600) {
    return *issuer.issue(watch, capabilities, CapabilitySet::all, lifetime);
  }
};

TEST_F(DelegationTest, IssueRoundsDatesAndSignsWhatTheValidatorAccepts) {
  const auto delegation = issuer.issue(watch, CapabilitySet::watch, CapabilitySet::all, 90.7);
  ASSERT_TRUE(delegation);
  EXPECT_EQ(delegation->issuedAt, seconds(1000));
  EXPECT_EQ(delegation->expiresAt, seconds(1090));
  EXPECT_EQ(delegation->subject, watch.deviceID);
  EXPECT_EQ(delegation->issuer, deviceID(phoneKeys->signingPublicKey().span()));
  const auto validated = validator.validate(*delegation, watchKeys->signingPublicKey().span());
  ASSERT_TRUE(validated);
  EXPECT_EQ(validated->capabilities, CapabilitySet::watch);
  EXPECT_EQ(validated->issuer.displayName, "phone");
  EXPECT_TRUE(validator.isPermitted(CapabilitySet::view, *validated));
  EXPECT_FALSE(validator.isPermitted(CapabilitySet::processControl, *validated));
  // Its JSON form (dates in seconds) reads back to the same grant.
  const auto text = *qv::encodeText(*delegation, qv::CodingContext::seconds());
  EXPECT_EQ(decodeDelegation(text), *delegation);
  EXPECT_FALSE(decodeDelegation("{}"));

  clock.advance(std::chrono::seconds(500));
  const auto renewed = issuer.renew(*delegation, CapabilitySet::all, 60);
  ASSERT_TRUE(renewed);
  EXPECT_EQ(renewed->issuedAt, seconds(1500));
  EXPECT_TRUE(validator.validate(*renewed, watchKeys->signingPublicKey().span()));
}

TEST_F(DelegationTest, IssuerRefusesRightsItCannotGive) {
  EXPECT_EQ(issuer.issue(watch, CapabilitySet::files, CapabilitySet::all, 60).error(),
            DelegationError::capabilitiesExceedIssuer);
  EXPECT_EQ(issuer.issue(watch, CapabilitySet::processControl, CapabilitySet::watch, 60).error(),
            DelegationError::capabilitiesExceedIssuer);
  auto failing = std::make_shared<platform::InMemorySecretItems>();
  failing->failWith(-25308);
  DelegationIssuer locked(std::make_shared<DeviceIdentity>(std::make_shared<KeychainKeyStore>(failing, "s", "a")),
                          clock.wall());
  EXPECT_EQ(locked.issue(watch, CapabilitySet::view, CapabilitySet::all, 60).error(), DelegationError::signingUnavailable);
}

TEST_F(DelegationTest, RefusalMatrix) {
  const auto presented = watchKeys->signingPublicKey();
  struct Case {
    const char* name;
    std::function<Delegation()> build;
    std::function<void()> arrange;
    qv::Bytes presentedKey;
    DelegationError expected;
  };
  const auto other = SoftwareKeyPair::generate();
  const Case cases[] = {
      {"expired", [&] { return grant(); }, [&] { clock.advance(std::chrono::seconds(3600)); }, presented,
       DelegationError::expired},
      {"revoked issuer", [&] { return grant(); },
       [&] { ASSERT_TRUE(store->revoke(deviceID(phoneKeys->signingPublicKey().span()))); }, presented,
       DelegationError::issuerRevoked},
      {"unknown issuer", [&] { auto d = grant(); d.issuer = DeviceID{"NOBODY"}; return d; }, [] {}, presented,
       DelegationError::issuerUnknown},
      {"key presented is not the grant's", [&] { return grant(); }, [] {}, other->signingPublicKey(),
       DelegationError::subjectMismatch},
      {"subject altered", [&] { auto d = grant(); d.subject = deviceID(other->signingPublicKey().span()); return d; },
       [] {}, presented, DelegationError::subjectMismatch},
      {"bad signature", [&] { auto d = grant(); d.signature.data[5] ^= 1; return d; }, [] {}, presented,
       DelegationError::invalidSignature},
      {"rights widened after signing", [&] { auto d = grant(); d.capabilities = CapabilitySet::delegable; return d; },
       [] {}, presented, DelegationError::invalidSignature},
      {"issuer lost a right it granted", [&] { return grant(CapabilitySet::processControl); },
       [&] { ASSERT_TRUE(store->updateCapabilities(CapabilitySet::watch, deviceID(phoneKeys->signingPublicKey().span()))); },
       presented, DelegationError::capabilitiesExceedIssuer},
  };
  for (const auto& testCase : cases) {
    SetUp();  // the issuer back as it was
    clock.set(seconds(1000.9));
    const auto delegation = testCase.build();
    testCase.arrange();
    const auto result = validator.validate(delegation, testCase.presentedKey.span());
    ASSERT_FALSE(result) << testCase.name;
    EXPECT_EQ(result.error(), testCase.expected) << testCase.name;
  }
}

TEST_F(DelegationTest, CheckingOrder) {
  // Revocation before the signature, the signature before expiry, expiry exactly at its end.
  auto revokedAndForged = grant();
  revokedAndForged.signature.data[0] ^= 1;
  ASSERT_TRUE(store->revoke(deviceID(phoneKeys->signingPublicKey().span())));
  EXPECT_EQ(validator.validateIssuance(revokedAndForged).error(), DelegationError::issuerRevoked);
  SetUp();
  auto expiredAndForged = grant(CapabilitySet::watch, 10);
  expiredAndForged.signature.data[0] ^= 1;
  clock.advance(std::chrono::seconds(60));
  EXPECT_EQ(validator.validateIssuance(expiredAndForged).error(), DelegationError::invalidSignature);
  clock.set(seconds(1000.9));
  const auto exact = grant(CapabilitySet::watch, 10);
  clock.set(exact.expiresAt);
  EXPECT_EQ(validator.validateIssuance(exact).error(), DelegationError::expired);
  clock.set(exact.expiresAt - std::chrono::microseconds(1));
  EXPECT_TRUE(validator.validateIssuance(exact));
  // Rights above the seven delegable ones are refused even when the issuer holds them and signed them.
  auto wide = grant();
  wide.capabilities = CapabilitySet::watch | CapabilitySet::files;
  wide.signature = *phoneKeys->sign(wide.signedBytes()->span());
  EXPECT_EQ(validator.validateIssuance(wide).error(), DelegationError::capabilitiesExceedIssuer);
  // The subject must be the identifier of the grant's own key, also when its issuer submits it.
  auto renamed = grant();
  renamed.subject = DeviceID{"SOMEONE ELSE"};
  EXPECT_EQ(validator.validateIssuance(renamed).error(), DelegationError::subjectMismatch);
}

TEST_F(DelegationTest, FutureDatedAndNestedGrantsFollowTheIssuerRecord) {
  // Only the expiry is compared with the clock: a grant dated ahead is taken as it is.
  clock.set(seconds(5000));
  const auto ahead = grant();
  clock.set(seconds(1000));
  EXPECT_TRUE(validator.validate(ahead, watchKeys->signingPublicKey().span()));

  // A delegated device in the trust store may pass on part of its own rights, never more.
  TrustedDevice delegated;
  delegated.id = watch.deviceID;
  delegated.signingPublicKey = watchKeys->signingPublicKey();
  delegated.agreementPublicKey = watchKeys->agreementPublicKey();
  delegated.capabilities = CapabilitySet::watch;
  delegated.delegatedBy = deviceID(phoneKeys->signingPublicKey().span());
  ASSERT_TRUE(store->store(delegated));
  DelegationIssuer watchIssuer(std::make_shared<DeviceIdentity>(std::make_shared<InMemoryKeyStore>(watchKeys)),
                               clock.wall());
  const auto ringKeys = SoftwareKeyPair::generate();
  const auto ring = DelegationSubject::of(ringKeys->signingPublicKey(), ringKeys->agreementPublicKey());
  const auto nested = watchIssuer.issue(ring, CapabilitySet::view, CapabilitySet::watch, 60);
  ASSERT_TRUE(nested);
  EXPECT_EQ(validator.validate(*nested, ringKeys->signingPublicKey().span())->issuer.id, watch.deviceID);
  ASSERT_TRUE(store->revoke(watch.deviceID));
  EXPECT_EQ(validator.validate(*nested, ringKeys->signingPublicKey().span()).error(), DelegationError::issuerRevoked);
}

TEST_F(DelegationTest, UnreadableTrustStoreIsAnUnknownIssuer) {
  auto items = std::make_shared<platform::InMemorySecretItems>();
  items->failWith(-25308);
  DelegationValidator blind(std::make_shared<TrustStore>(std::make_shared<KeychainTrustStorage>(items, "s", "t"),
                                                         clock.wall()),
                            clock.wall());
  EXPECT_EQ(blind.validate(grant(), watchKeys->signingPublicKey().span()).error(), DelegationError::issuerUnknown);
}

}  // namespace
}  // namespace qv::security
