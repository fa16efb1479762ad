// Signalling bodies: the golden texts under golden/signaling read and write back through the coder
// (sorted keys, compact), lenient texts read as their canonical twins, refused texts fail where expected;
// then the prove signing input and the derived values.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "RendezvousClient/PeerSignal.h"
#include "RendezvousClient/SignalingMessages.h"
#include "domain/ProtocolLabels.h"
#include "support/GoldenTexts.h"

namespace qv::rendezvous {
namespace {

const std::filesystem::path& folder() {
  static const auto root = qv::test::goldenRoot("RendezvousClient") / "signaling";
  return root;
}

std::span<const std::uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

template <class Body>
void checkGolden(std::string_view type) {
  const SignalingCoder coder;
  const auto canonical = qv::test::goldenFiles(folder(), type);
  const auto lenient = qv::test::goldenFiles(folder() / "lenient", type);
  const auto refused = qv::test::goldenFiles(folder() / "refused", type);
  EXPECT_FALSE(canonical.empty()) << "no golden text for " << type;
  for (const auto& file : canonical) {
    SCOPED_TRACE(file.filename().string());
    const auto text = qv::test::readGoldenFile(file);
    const auto value = coder.decode<Body>(bytesOf(text));
    ASSERT_TRUE(value) << value.error();
    EXPECT_EQ(coder.encode(*value).asText(), text);
  }
  for (const auto& file : lenient) {
    SCOPED_TRACE("lenient/" + file.filename().string());
    const auto value = coder.decode<Body>(bytesOf(qv::test::readGoldenFile(file)));
    ASSERT_TRUE(value) << value.error();
    EXPECT_EQ(coder.encode(*value).asText(), qv::test::readGoldenFile(folder() / file.filename()));
  }
  const auto expectations = qv::test::expectedRefusals(folder() / "refused");
  for (const auto& file : refused) {
    SCOPED_TRACE("refused/" + file.filename().string());
    const auto value = coder.decode<Body>(bytesOf(qv::test::readGoldenFile(file)));
    ASSERT_FALSE(value) << "read although it must be refused";
    const auto expected = expectations.find(file.filename().string());
    ASSERT_NE(expected, expectations.end())
        << "refused/failures.txt has no line; it fails with " << value.error();
    EXPECT_EQ(value.error(), expected->second.path + ": " + expected->second.message);
  }
}

#define QV_SIGNALING_GOLDEN(Body) \
  TEST(SignalingGolden, Body) {   \
    checkGolden<Body>(#Body);     \
  }

QV_SIGNALING_GOLDEN(EmptyBody)
QV_SIGNALING_GOLDEN(RelayReserveRequest)
QV_SIGNALING_GOLDEN(HelloRequest)
QV_SIGNALING_GOLDEN(SignalingHello)
QV_SIGNALING_GOLDEN(ProveRequest)
QV_SIGNALING_GOLDEN(RegisterRequest)
QV_SIGNALING_GOLDEN(RegisterResult)
QV_SIGNALING_GOLDEN(LookupRequest)
QV_SIGNALING_GOLDEN(LookupResult)
QV_SIGNALING_GOLDEN(SignalRequest)
QV_SIGNALING_GOLDEN(SignalResult)
QV_SIGNALING_GOLDEN(SignalDelivery)
QV_SIGNALING_GOLDEN(PushRequest)
QV_SIGNALING_GOLDEN(PushResult)
QV_SIGNALING_GOLDEN(RelayReservation)
QV_SIGNALING_GOLDEN(SignalingServerError)
QV_SIGNALING_GOLDEN(PeerSignal)

TEST(SignalingMessages, EncodingWritesWhatTheValueHolds) {
  const SignalingCoder coder;
  const RegisterRequest awake{{{"192.0.2.7", 52000, SignalingCandidate::Kind::local}}, {}, {}};
  EXPECT_EQ(coder.encode(awake).asText(),
            R"({"candidates":[{"address":"192.0.2.7","kind":"local","port":52000}]})");
  EXPECT_EQ(coder.encode(RegisterRequest{{}, {}, true}).asText(), R"({"asleep":true,"candidates":[]})");
  const RelayReservation granted{true, qv::Bytes(std::vector<std::uint8_t>(16, 0xFF)), {}, {}, {}};
  EXPECT_EQ(coder.encode(granted).asText(), R"({"reserved":true,"token":"/////////////////////w=="})");
}

TEST(SignalingMessages, ProveSigningInputIsLabelChallengeAndDevice) {
  const auto label = qv::Bytes::fromText(domain::labels::rendezvousProve);
  auto expected = label;
  expected.data.insert(expected.data.end(), {0x00, 0x01, 0x02, 0x03, 0x00, 0x41, 0x42});
  const auto input = ProveRequest::signingInput(qv::Bytes{1, 2, 3}, "AB");
  EXPECT_EQ(input.size(), 37u);
  EXPECT_EQ(input, expected);
  auto empty = label;
  empty.data.insert(empty.data.end(), {0x00, 0x00, 0x41, 0x42});
  EXPECT_EQ(ProveRequest::signingInput({}, "AB"), empty);
}

TEST(SignalingMessages, OnlyUsableTcpEntryPointsAreDialled) {
  EXPECT_EQ((SignalingEntryPoint{"node.example", 443, "tcp"}.rendezvousEntryPoint()),
            (domain::RendezvousEntryPoint{"node.example", 443}));
  for (const auto& entry :
       {SignalingEntryPoint{"node.example", 443, "quic"}, SignalingEntryPoint{"node.example", 0, "tcp"},
        SignalingEntryPoint{"", 443, "tcp"}, SignalingEntryPoint{"node.example", 443, "TCP"}})
    EXPECT_FALSE(entry.rendezvousEntryPoint())
        << entry.address << ":" << entry.port << "/" << entry.transport;
}

TEST(SignalingMessages, DerivedValues) {
  EXPECT_EQ((RelayReservation{true, {}, {}, 123, {}}.expiryDate()), qv::timestampFromMicroseconds(123'000));
  EXPECT_FALSE(RelayReservation{}.expiryDate());
  EXPECT_EQ(SignalingVersion::current.text(), "1.11");
  EXPECT_TRUE((SignalingVersion{1, 0}.isCompatible()));
  EXPECT_FALSE((SignalingVersion{2, 11}.isCompatible()));
  EXPECT_LT((SignalingVersion{1, 11}), (SignalingVersion{2, 0}));
  EXPECT_LT((SignalingVersion{1, 2}), (SignalingVersion{1, 11}));
}

}  // namespace
}  // namespace qv::rendezvous
