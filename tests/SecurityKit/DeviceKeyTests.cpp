// Device key pairs, the identifier rule, the key stores and the device identity.
#include <gtest/gtest.h>

#include <set>

#include "SecurityKit/DeviceKeyStore.h"
#include "SecurityTesting.h"
#include "core/Coder.h"

namespace qv::security {
namespace {

using namespace testing;
using platform::InMemorySecretItems;

TEST(DeviceKeyPair, IdentifierForm) {
  std::set<std::string> seen;
  for (int round = 0; round < 64; ++round) {
    const auto pair = SoftwareKeyPair::generate();
    const auto id = deviceID(pair->signingPublicKey().span()).rawValue;
    ASSERT_EQ(id.size(), 26u);
    EXPECT_EQ(id.find_first_not_of("0123456789ABCDEFGHJKMNPQRSTVWXYZ"), std::string::npos) << id;
    EXPECT_NE(std::string_view("048CGMRW").find(id.back()), std::string_view::npos) << id;
    EXPECT_EQ(deviceID(pair->signingPublicKey().span()).rawValue, id);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 64u);
  auto key = hex(publicA);
  key.data[40] ^= 1;
  EXPECT_NE(deviceID(key.span()), deviceID(hex(publicA).span()));
  // Any length is hashed alike, without a check.
  EXPECT_EQ(deviceID({}).rawValue.size(), 26u);
}

TEST(DeviceKeyPair, SignaturesVerifyOnlyForTheirMessageAndKey) {
  const auto pair = SoftwareKeyPair::generate();
  const auto message = qv::Bytes::fromText("grant");
  const auto signature = pair->sign(message.span());
  ASSERT_TRUE(signature);
  ASSERT_EQ(signature->size(), 64u);
  EXPECT_TRUE(SignatureVerifier::isValid(signature->span(), message.span(), pair->signingPublicKey().span()));
  EXPECT_FALSE(SignatureVerifier::isValid(signature->span(), qv::Bytes::fromText("grunt").span(),
                                          pair->signingPublicKey().span()));
  EXPECT_FALSE(SignatureVerifier::isValid(signature->span(), message.span(), pair->agreementPublicKey().span()));
  // Malformed inputs are a plain false.
  const auto shortSignature = qv::Bytes(signature->span().first(63));
  auto longSignature = *signature;
  longSignature.data.push_back(0);
  const auto shortKey = qv::Bytes(pair->signingPublicKey().span().first(64));
  auto compressed = pair->signingPublicKey();
  compressed.data[0] = 0x02;
  EXPECT_FALSE(SignatureVerifier::isValid(shortSignature.span(), message.span(), pair->signingPublicKey().span()));
  EXPECT_FALSE(SignatureVerifier::isValid(longSignature.span(), message.span(), pair->signingPublicKey().span()));
  EXPECT_FALSE(SignatureVerifier::isValid(signature->span(), message.span(), shortKey.span()));
  EXPECT_FALSE(SignatureVerifier::isValid(signature->span(), message.span(), compressed.span()));
}

TEST(DeviceKeyPair, SessionKeysAgreeAndRefuseBadPeers) {
  const auto a = SoftwareKeyPair::generate();
  const auto b = SoftwareKeyPair::generate();
  const auto ab = a->sharedSecret(b->agreementPublicKey().span());
  const auto ba = b->sharedSecret(a->agreementPublicKey().span());
  ASSERT_TRUE(ab && ba);
  EXPECT_EQ(ab->size(), 32u);
  EXPECT_TRUE(*ab == *ba);
  auto offCurve = b->agreementPublicKey();
  offCurve.data[64] ^= 1;
  for (const auto& peer : {qv::Bytes(b->agreementPublicKey().span().first(64)), qv::Bytes(b->agreementPublicKey().span().first(33)), offCurve})
    EXPECT_EQ(a->sharedSecret(peer.span()).error(), KeyStoreError::invalidPeerKey);
}

TEST(DeviceKeyPair, RawScalarsRoundTripAndInvalidOnesAreRefused) {
  const auto pair = fixedPair(scalarA, scalarB);
  EXPECT_EQ(pair->signingPublicKey(), hex(publicA));
  EXPECT_EQ(pair->agreementPublicKey(), hex(publicB));
  EXPECT_EQ(hexText(pair->rawRepresentation().first), scalarA);
  EXPECT_EQ(pair->signingX963().size(), 97u);
  const std::vector<std::uint8_t> zero(32, 0);
  const std::vector<std::uint8_t> order = hex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551").data;
  EXPECT_EQ(SoftwareKeyPair::fromRaw(hex(scalarA).span(), zero).error(), KeyStoreError::notFound);
  EXPECT_EQ(SoftwareKeyPair::fromRaw(order, hex(scalarB).span()).error(), KeyStoreError::notFound);
  EXPECT_EQ(SoftwareKeyPair::fromRaw(hex(scalarA).span().first(31), hex(scalarB).span()).error(), KeyStoreError::notFound);
}

TEST(KeychainKeyStore, CreatesOnceAndReadsBack) {
  auto items = std::make_shared<InMemorySecretItems>();
  KeychainKeyStore store(items, "com.korvell.quorvantel.agent", "device-identity");
  EXPECT_EQ(*store.loadIfPresent(), nullptr);
  const auto created = store.loadOrCreate();
  ASSERT_TRUE(created && *created);
  const auto item = items->read("com.korvell.quorvantel.agent", "device-identity");
  ASSERT_EQ(item.status, 0);
  const auto json = qv::parseJson(std::string_view(reinterpret_cast<const char*>(item.data.reveal().data()), item.data.size()));
  ASSERT_TRUE(json);
  EXPECT_EQ((*json)["signing"].get<std::string>().size(), 44u);
  EXPECT_EQ((*json)["agreement"].get<std::string>().size(), 44u);

  KeychainKeyStore again(items, "com.korvell.quorvantel.agent", "device-identity");
  const auto loaded = again.loadOrCreate();
  ASSERT_TRUE(loaded);
  EXPECT_EQ((*loaded)->signingPublicKey(), (*created)->signingPublicKey());
  EXPECT_EQ((*loaded)->agreementPublicKey(), (*created)->agreementPublicKey());

  EXPECT_TRUE(store.destroy());
  EXPECT_TRUE(store.destroy());
  EXPECT_EQ(*store.loadIfPresent(), nullptr);
}

TEST(KeychainKeyStore, DamagedItemsAreReportedAndKept) {
  struct Case {
    std::string data;
    KeyStoreFailure expected;
  };
  const std::string zeroScalar = qv::base64Encode(std::vector<std::uint8_t>(32, 0));
  const std::string goodScalar = qv::base64Encode(hex(scalarA).span());
  const Case cases[] = {
      {"not json", KeyStoreFailure::malformed()},
      {"{\"signing\":\"" + goodScalar + "\"}", KeyStoreFailure::malformed()},
      {"[1]", KeyStoreFailure::malformed()},
      {"{\"signing\":\"" + zeroScalar + "\",\"agreement\":\"" + goodScalar + "\"}", KeyStoreFailure::unusable()},
  };
  for (const auto& testCase : cases) {
    auto items = std::make_shared<InMemorySecretItems>();
    items->add("s", "a", qv::Bytes::fromText(testCase.data).span());
    KeychainKeyStore store(items, "s", "a");
    EXPECT_EQ(store.loadIfPresent().error(), testCase.expected) << testCase.data;
    EXPECT_EQ(store.loadOrCreate().error(), testCase.expected) << testCase.data;
    EXPECT_EQ(items->writeCount(), 1) << "the damaged item is not overwritten";
  }
  auto failing = std::make_shared<InMemorySecretItems>();
  failing->failWith(-34018);
  EXPECT_EQ(KeychainKeyStore(failing, "s", "a").loadOrCreate().error(), KeyStoreFailure::keychain(-34018));
}

// A hardware store that can be scripted, to show the order in which the enclave store tries its sources.
class FakeHardware final : public HardwareKeyBackend {
 public:
  bool available = true;
  bool creationWorks = true;
  KeyPairHandle stored;
  std::vector<std::string> calls;

  bool isAvailable() const override { return available; }
  KeyPairHandle loadPair(const std::string&) override {
    calls.push_back("load");
    return stored;
  }
  KeyPairHandle createPair(const std::string&) override {
    calls.push_back("create");
    if (creationWorks) stored = SoftwareKeyPair::generate();
    return stored;
  }
  void deleteKeys(const std::string& label) override {
    calls.push_back("delete " + label);
    stored.reset();
  }
};

TEST(SecureEnclaveKeyStore, KeepsAnExistingSoftwarePair) {
  auto hardware = std::make_shared<FakeHardware>();
  auto fallback = std::make_shared<InMemoryKeyStore>(SoftwareKeyPair::generate());
  SecureEnclaveKeyStore store("com.korvell.quorvantel.agent", fallback, hardware);
  const auto pair = store.loadOrCreate();
  ASSERT_TRUE(pair);
  EXPECT_EQ(*pair, *fallback->loadIfPresent());
  EXPECT_EQ(hardware->calls, std::vector<std::string>{"load"});
  EXPECT_EQ(store.keyLabel(), "com.korvell.quorvantel.device.com.korvell.quorvantel.agent");
}

TEST(SecureEnclaveKeyStore, FallsBackWhenHardwareFailsOrIsMissing) {
  auto hardware = std::make_shared<FakeHardware>();
  hardware->creationWorks = false;
  auto fallback = std::make_shared<InMemoryKeyStore>();
  SecureEnclaveKeyStore store("svc", fallback, hardware);
  const auto pair = store.loadOrCreate();
  ASSERT_TRUE(pair && *pair);
  EXPECT_FALSE((*pair)->isHardwareBacked());
  EXPECT_EQ(*pair, *fallback->loadIfPresent());

  // The stand-in on this system: no hardware, the software pair, and a notice for the owner.
  auto none = std::make_shared<UnavailableHardwareKeyBackend>();
  SecureEnclaveKeyStore linuxStore("svc", std::make_shared<InMemoryKeyStore>(), none);
  const auto software = linuxStore.loadOrCreate();
  ASSERT_TRUE(software && *software);
  EXPECT_TRUE(SecureEnclaveKeyStore::storageNotice(**software).has_value());

  hardware->available = false;
  hardware->calls.clear();
  EXPECT_TRUE(store.loadIfPresent());
  EXPECT_TRUE(store.destroy());
  EXPECT_EQ(hardware->calls, std::vector<std::string>{"delete com.korvell.quorvantel.device.svc"});
  EXPECT_EQ(*fallback->loadIfPresent(), nullptr);
}

TEST(DeviceIdentity, CachesUntilDestroyed) {
  auto items = std::make_shared<InMemorySecretItems>();
  auto store = std::make_shared<KeychainKeyStore>(items, "svc", "device-identity");
  DeviceIdentity identity(store);
  const auto first = identity.keyPair();
  ASSERT_TRUE(first);
  items->failWith(-25308);  // the cached pair is not read again
  EXPECT_EQ(*identity.keyPair(), *first);
  const auto id = identity.deviceID();
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, deviceID((*first)->signingPublicKey().span()));
  EXPECT_EQ(identity.destroy().error(), KeyStoreFailure::keychain(-25308));
  EXPECT_EQ(identity.keyPair().error(), KeyStoreFailure::keychain(-25308));
  items->failWith(0);
  const auto renewed = identity.deviceID();
  ASSERT_TRUE(renewed);
  EXPECT_EQ(*renewed, *id) << "the removal failed, so the stored pair is still there";
  ASSERT_TRUE(identity.destroy());
  EXPECT_NE(*identity.deviceID(), *id);
}

}  // namespace
}  // namespace qv::security
