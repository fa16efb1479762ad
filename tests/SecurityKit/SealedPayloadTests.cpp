// Sealed push bodies and signals: interoperability, limits and refusals.
#include <gtest/gtest.h>

#include "SecurityKit/SealedPayloads.h"
#include "SecurityKit/SecretPasswordStore.h"
#include "SecurityTesting.h"

namespace qv::security {
namespace {

using namespace testing;
using Failure = SealedPayloadFailure;

TEST(SealedPayloads, OpensABoxSealedByAnIndependentImplementation) {
  // Sealed with Python's cryptography package by the holder of agreement key A for the holder of B.
  const auto receiver = fixedPair(scalarC, scalarB);
  const auto box = hex("000102030405060708090a0b57ff8ca985f1cb9f474eff63b5280fe3660dca9713e20d34a83fa821");
  const auto opened = SealedNotification(receiver).open(box.span(), hex(publicA).span());
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->asText(), "hello device");
  EXPECT_EQ(SealedSignal(receiver).open(box.span(), hex(publicA).span()).error().kind, Failure::Kind::decryptionFailed);
}

TEST(SealedPayloads, BothDirectionsAndFreshNonces) {
  const auto a = SoftwareKeyPair::generate();
  const auto b = SoftwareKeyPair::generate();
  const auto message = qv::Bytes::fromText("build finished");
  const auto first = SealedNotification(a).seal(message.span(), b->agreementPublicKey().span());
  const auto second = SealedNotification(a).seal(message.span(), b->agreementPublicKey().span());
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(first->size(), message.size() + 28);
  EXPECT_EQ(SealedNotification(b).open(first->span(), a->agreementPublicKey().span()), message);
  EXPECT_EQ(SealedNotification(b).open(second->span(), a->agreementPublicKey().span()), message);
  const auto reply = SealedSignal(b).seal(message.span(), a->agreementPublicKey().span());
  EXPECT_EQ(SealedSignal(a).open(reply->span(), b->agreementPublicKey().span()), message);

  const auto empty = SealedSignal(a).seal({}, b->agreementPublicKey().span());
  ASSERT_EQ(empty->size(), 28u);
  EXPECT_TRUE(SealedSignal(b).open(empty->span(), a->agreementPublicKey().span())->empty());
}

TEST(SealedPayloads, Refusals) {
  const auto a = SoftwareKeyPair::generate();
  const auto b = SoftwareKeyPair::generate();
  const auto stranger = SoftwareKeyPair::generate();
  const auto box = *SealedNotification(a).seal(qv::Bytes::fromText("x").span(), b->agreementPublicKey().span());
  auto damaged = box;
  damaged.data[14] ^= 1;
  const auto shortBox = qv::Bytes(std::vector<std::uint8_t>(27, 0));
  for (const auto& candidate : {damaged, shortBox})
    EXPECT_EQ(SealedNotification(b).open(candidate.span(), a->agreementPublicKey().span()).error().kind,
              Failure::Kind::decryptionFailed);
  EXPECT_EQ(SealedNotification(b).open(box.span(), stranger->agreementPublicKey().span()).error().kind,
            Failure::Kind::decryptionFailed);
  const auto shortKey = qv::Bytes(b->agreementPublicKey().span().first(64));
  EXPECT_EQ(SealedNotification(a).seal({}, shortKey.span()).error().kind, Failure::Kind::invalidPeerKey);
  EXPECT_EQ(SealedSignal(a).open(box.span(), shortKey.span()).error().kind, Failure::Kind::invalidPeerKey);
}

TEST(SealedPayloads, SizeLimits) {
  const auto a = SoftwareKeyPair::generate();
  const auto b = SoftwareKeyPair::generate();
  const auto key = b->agreementPublicKey().span();
  const std::vector<std::uint8_t> notification(4068, 1), overNotification(4069, 1), signal(8164, 1), overSignal(8165, 1);
  EXPECT_EQ(SealedNotification(a).seal(notification, key)->size(), 4096u);
  EXPECT_EQ(SealedNotification(a).seal(overNotification, key).error(), (Failure{Failure::Kind::tooLarge, 4097, 4096}));
  EXPECT_EQ(SealedSignal(a).seal(signal, key)->size(), 8192u);
  EXPECT_EQ(SealedSignal(a).seal(overSignal, key).error(), (Failure{Failure::Kind::tooLarge, 8193, 8192}));
}

TEST(UnavailableSecretPasswordStore, StoresNothing) {
  UnavailableSecretPasswordStore store;
  const DeviceID agent{"AGENT"};
  EXPECT_EQ(store.save(qv::SecretBytes::fromText("pw"), agent).error().kind,
            SecretPasswordFailure::Kind::protectionUnavailable);
  EXPECT_FALSE(store.hasPassword(agent));
  EXPECT_FALSE(store.password(agent, "unlock")->has_value());
}

}  // namespace
}  // namespace qv::security
