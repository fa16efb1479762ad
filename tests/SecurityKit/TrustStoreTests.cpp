// The trust store's rules for storing, re-pairing, revoking and naming devices, and its keychain storage.
#include <gtest/gtest.h>

#include "SecurityKit/TrustStore.h"
#include "SecurityTesting.h"
#include "core/Coder.h"

namespace qv::security {
namespace {

using namespace testing;
using platform::InMemorySecretItems;

// Counts reads and can fail saves, around a storage in memory.
class CountingStorage final : public TrustStorage {
 public:
  int loads = 0;
  int saves = 0;
  std::optional<TrustStorageFailure> failLoads;
  std::optional<TrustStorageFailure> failSaves;
  InMemoryTrustStorage inner;

  std::expected<std::vector<TrustedDevice>, TrustStorageFailure> load() override {
    ++loads;
    if (failLoads) return std::unexpected(*failLoads);
    return inner.load();
  }
  std::expected<void, TrustStorageFailure> save(const std::vector<TrustedDevice>& devices) override {
    ++saves;
    if (failSaves) return std::unexpected(*failSaves);
    return inner.save(devices);
  }
};

TrustedDevice deviceFor(const DeviceKeyPair& pair, std::string name, qv::Timestamp pairedAt) {
  TrustedDevice device;
  device.id = deviceID(pair.signingPublicKey().span());
  device.kind = DeviceKind::iPhone;
  device.displayName = std::move(name);
  device.signingPublicKey = pair.signingPublicKey();
  device.agreementPublicKey = pair.agreementPublicKey();
  device.pairedAt = pairedAt;
  device.capabilities = CapabilitySet::all;
  return device;
}

struct TrustStoreTest : ::testing::Test {
  TestClock clock;
  std::shared_ptr<CountingStorage> storage = std::make_shared<CountingStorage>();
  TrustStore store{storage, clock.wall()};
  std::shared_ptr<const SoftwareKeyPair> phone = SoftwareKeyPair::generate();
  std::shared_ptr<const SoftwareKeyPair> pad = SoftwareKeyPair::generate();
};

TEST_F(TrustStoreTest, EmptyStoreLoadsOnce) {
  EXPECT_TRUE(store.allDevices()->empty());
  EXPECT_FALSE(*store.device(deviceID(phone->signingPublicKey().span())));
  EXPECT_EQ(storage->loads, 1);
}

TEST_F(TrustStoreTest, ListsOldestFirstAndVerifiesExactKeys) {
  ASSERT_TRUE(store.store(deviceFor(*pad, "pad", seconds(200))));
  ASSERT_TRUE(store.store(deviceFor(*phone, "phone", seconds(100))));
  const auto all = *store.allDevices();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].displayName, "phone");
  EXPECT_TRUE(store.verify(phone->signingPublicKey().span())->has_value());
  // A record stored under the key's identifier but holding another key is not found.
  auto forged = deviceFor(*pad, "forged", seconds(300));
  forged.id = deviceID(phone->signingPublicKey().span());
  TrustStore other(std::make_shared<InMemoryTrustStorage>(std::vector<TrustedDevice>{forged}), clock.wall());
  EXPECT_FALSE(other.verify(phone->signingPublicKey().span())->has_value());
  EXPECT_FALSE(other.verify(pad->signingPublicKey().span())->has_value());
}

TEST_F(TrustStoreTest, RepairingKeepsHistoryAndRestoresTrust) {
  auto original = deviceFor(*phone, "old name", seconds(100));
  ASSERT_TRUE(store.store(original));
  ASSERT_TRUE(store.rename(original.id, "  Kitchen phone \n"));
  ASSERT_TRUE(store.markSeen(original.id));
  ASSERT_TRUE(store.revoke(original.id));
  const auto revoked = **store.device(original.id);
  EXPECT_TRUE(revoked.isRevoked);
  EXPECT_EQ(revoked.revokedAt, clock.now());
  EXPECT_EQ(revoked.localName, "Kitchen phone");
  EXPECT_EQ(revoked.name(), "Kitchen phone");

  auto again = deviceFor(*phone, "new name", seconds(900));
  again.kind = DeviceKind::iPad;
  again.capabilities = CapabilitySet::watch;
  again.delegatedBy = DeviceID{"SOMEONE"};
  ASSERT_TRUE(store.store(again));
  const auto merged = **store.device(original.id);
  EXPECT_FALSE(merged.isRevoked);
  EXPECT_FALSE(merged.revokedAt);
  EXPECT_EQ(merged.pairedAt, seconds(100));
  EXPECT_EQ(merged.lastSeenAt, clock.now());
  EXPECT_EQ(merged.localName, "Kitchen phone");
  EXPECT_EQ(merged.displayName, "new name");
  EXPECT_EQ(merged.kind, DeviceKind::iPad);
  EXPECT_EQ(merged.capabilities, CapabilitySet::watch);
  EXPECT_EQ(merged.delegatedBy, DeviceID{"SOMEONE"});
}

TEST_F(TrustStoreTest, RevokeTwiceKeepsTheFirstTimeAndWritesOnce) {
  const auto device = deviceFor(*phone, "phone", seconds(100));
  ASSERT_TRUE(store.store(device));
  ASSERT_TRUE(store.revoke(device.id));
  const auto firstTime = clock.now();
  clock.advance(std::chrono::seconds(5));
  const int savesBefore = storage->saves;
  ASSERT_TRUE(store.revoke(device.id));
  EXPECT_EQ(storage->saves, savesBefore);
  EXPECT_EQ((*store.device(device.id))->revokedAt, firstTime);
  // Seen while revoked: stamped, and still not verified.
  ASSERT_TRUE(store.markSeen(device.id));
  EXPECT_EQ((*store.device(device.id))->lastSeenAt, clock.now());
  EXPECT_FALSE(store.verify(phone->signingPublicKey().span())->has_value());
  // Unknown ids change nothing and write nothing.
  const int saves = storage->saves;
  ASSERT_TRUE(store.revoke(DeviceID{"NOBODY"}));
  ASSERT_TRUE(store.rename(DeviceID{"NOBODY"}, "x"));
  ASSERT_TRUE(store.updateCapabilities(CapabilitySet::view, DeviceID{"NOBODY"}));
  EXPECT_EQ(storage->saves, saves);
}

TEST_F(TrustStoreTest, BlankRenameClears) {
  const auto device = deviceFor(*phone, "phone", seconds(100));
  ASSERT_TRUE(store.store(device));
  ASSERT_TRUE(store.rename(device.id, "Desk"));
  ASSERT_TRUE(store.rename(device.id, " \n"));
  EXPECT_FALSE((*store.device(device.id))->localName);
  ASSERT_TRUE(store.rename(device.id, "Desk"));
  ASSERT_TRUE(store.rename(device.id, std::nullopt));
  EXPECT_FALSE((*store.device(device.id))->localName);
}

TEST_F(TrustStoreTest, FailuresKeepTheChangeAndRetryTheLoad) {
  storage->failLoads = TrustStorageFailure::keychain(-25308);
  EXPECT_EQ(store.allDevices().error(), TrustStorageFailure::keychain(-25308));
  EXPECT_EQ(store.allDevices().error(), TrustStorageFailure::keychain(-25308));
  EXPECT_EQ(storage->loads, 2);
  storage->failLoads.reset();
  storage->failSaves = TrustStorageFailure::keychain(-61);
  const auto device = deviceFor(*phone, "phone", seconds(100));
  EXPECT_EQ(store.store(device).error(), TrustStorageFailure::keychain(-61));
  EXPECT_EQ(**store.device(device.id), device);
  storage->failSaves.reset();
  ASSERT_TRUE(store.markSeen(device.id));
  EXPECT_EQ(storage->inner.load()->size(), 1u);
}

TEST_F(TrustStoreTest, RemoveAllNeedsNoRead) {
  storage->failLoads = TrustStorageFailure::malformed();
  ASSERT_TRUE(store.removeAll());
  EXPECT_EQ(storage->loads, 0);
  EXPECT_TRUE(store.allDevices()->empty());
  EXPECT_EQ(storage->saves, 1);
}

TEST(KeychainTrustStorage, JsonFormAndDamage) {
  auto items = std::make_shared<InMemorySecretItems>();
  KeychainTrustStorage storage(items, "com.korvell.quorvantel.agent", "trusted-devices");
  EXPECT_TRUE(storage.load()->empty());
  auto device = deviceFor(*fixedPair(scalarA, scalarB), "phone", seconds(1700000000.25));
  ASSERT_TRUE(storage.save({device}));
  const auto read = items->read("com.korvell.quorvantel.agent", "trusted-devices");
  const auto json = *qv::parseJson(std::string_view(reinterpret_cast<const char*>(read.data.reveal().data()), read.data.size()));
  ASSERT_TRUE(json.is_array());
  const auto& object = json[0];
  EXPECT_EQ(object["id"]["rawValue"], "P65RDKGKH7J6VT3TMJJH67787G");
  EXPECT_EQ(object["kind"], "iPhone");
  EXPECT_EQ(object["pairedAt"].get<double>(), 1700000000.25);
  EXPECT_EQ(object["capabilities"], 0x7FF);
  EXPECT_EQ(object["signingPublicKey"], qv::base64Encode(hex(publicA).span()));
  for (const auto* absent : {"lastSeenAt", "revokedAt", "delegatedBy", "localName"}) EXPECT_FALSE(object.contains(absent)) << absent;
  EXPECT_EQ(*storage.load(), std::vector<TrustedDevice>{device});
  ASSERT_TRUE(storage.save({device}));  // the second save updates the item

  struct Case {
    std::string data;
    bool readable;
  };
  auto withoutKey = json;
  withoutKey[0].erase("isRevoked");
  auto nullSeen = json;
  nullSeen[0]["lastSeenAt"] = nullptr;
  auto badKind = json;
  badKind[0]["kind"] = "tv";
  const Case cases[] = {{"[]", true}, {"not json", false}, {withoutKey.dump(), false}, {nullSeen.dump(), true},
                        {badKind.dump(), false}};
  for (const auto& testCase : cases) {
    ASSERT_EQ(items->update("com.korvell.quorvantel.agent", "trusted-devices", qv::Bytes::fromText(testCase.data).span()), 0);
    const auto loaded = storage.load();
    EXPECT_EQ(loaded.has_value(), testCase.readable) << testCase.data;
    if (!testCase.readable) {
      EXPECT_EQ(loaded.error(), TrustStorageFailure::malformed());
    }
  }
  ASSERT_TRUE(storage.destroy());
  ASSERT_TRUE(storage.destroy());
  items->failWith(-25291);
  EXPECT_EQ(storage.load().error(), TrustStorageFailure::keychain(-25291));
}

}  // namespace
}  // namespace qv::security

namespace qv::security {
namespace {

TEST(SecurityErrors, DescribeTheirCaseAndStatus) {
  const auto text = qv::describe(errorInfo(TrustStorageFailure::keychain(-25308)));
  EXPECT_NE(text.find("KeychainTrustStorage.Failure"), std::string::npos) << text;
  EXPECT_NE(text.find("(security)"), std::string::npos) << text;
  EXPECT_NE(text.find("status -25308"), std::string::npos) << text;
  EXPECT_EQ(errorInfo(TrustStorageFailure::malformed()).code, 1);
  EXPECT_FALSE(errorInfo(TrustStorageFailure::malformed()).underlying);
}

}  // namespace
}  // namespace qv::security

namespace qv::security {
namespace {

TEST(TrustStoreDelegates, NeverReplaceAPairedDeviceOrAnotherIssuersDelegate) {
  TestClock clock;
  TrustStore store(std::make_shared<InMemoryTrustStorage>(), clock.wall());
  const auto paired = deviceFor(*SoftwareKeyPair::generate(), "phone", seconds(1));
  ASSERT_TRUE(store.store(paired));
  auto overPaired = paired;
  overPaired.delegatedBy = DeviceID{"ISSUER"};
  overPaired.capabilities = CapabilitySet::view;
  EXPECT_FALSE(*store.storeDelegate(overPaired));
  EXPECT_EQ(**store.device(paired.id), paired);

  auto delegate = deviceFor(*SoftwareKeyPair::generate(), "watch", seconds(2));
  delegate.delegatedBy = DeviceID{"ISSUER"};
  EXPECT_TRUE(*store.storeDelegate(delegate));
  auto otherIssuer = delegate;
  otherIssuer.delegatedBy = DeviceID{"SOMEONE ELSE"};
  EXPECT_FALSE(*store.storeDelegate(otherIssuer));
  auto renewed = delegate;
  renewed.displayName = "renamed watch";
  EXPECT_TRUE(*store.storeDelegate(renewed));
  EXPECT_EQ((*store.device(delegate.id))->displayName, "renamed watch");
  EXPECT_EQ((*store.device(delegate.id))->delegatedBy, DeviceID{"ISSUER"});
}

}  // namespace
}  // namespace qv::security
