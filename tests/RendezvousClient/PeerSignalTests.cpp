// Peer signals: their time and freshness window, the coder's refusals as none, and the pairing envelope's
// layout and refusals. The JSON texts themselves are golden texts (golden/signaling/PeerSignal.*).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RendezvousClient/PeerSignal.h"

namespace qv::rendezvous {
namespace {

constexpr std::int64_t sentAt = 1'700'000'000'000;

qv::Timestamp at(std::int64_t microseconds) {
  return qv::timestampFromMicroseconds(microseconds);
}

TEST(PeerSignal, MakingDropsTheFractionOfAMillisecond) {
  EXPECT_EQ(PeerSignal::make(1, at(sentAt * 1000 + 999), {}, {}, {}).sentAt, sentAt);
  EXPECT_EQ(PeerSignal::make(1, at(-1999), {}, {}, {}).sentAt, -1);
}

TEST(PeerSignal, FreshWithinTwentySecondsEitherWay) {
  const PeerSignal signal{1, sentAt, {}, {}, {}};
  const std::int64_t sent = sentAt * 1000;
  for (const auto& [offset, fresh] : std::vector<std::pair<std::int64_t, bool>>{{0, true},
                                                                                {20'000'000, true},
                                                                                {-20'000'000, true},
                                                                                {20'001'000, false},
                                                                                {-20'001'000, false},
                                                                                {20'000'001, false}}) {
    EXPECT_EQ(signal.isFresh(at(sent + offset)), fresh) << offset;
  }
  EXPECT_FALSE((PeerSignal{2, sentAt, {}, {}, {}}.isFresh(at(sent))));
  // A sender's time far outside what a timestamp holds is simply stale.
  EXPECT_FALSE((PeerSignal{1, INT64_MAX, {}, {}, {}}.isFresh(at(sent))));
  EXPECT_FALSE((PeerSignal{1, INT64_MIN, {}, {}, {}}.isFresh(at(sent))));
}

TEST(PeerSignal, CoderWritesSortedKeysAndGivesNoneForFaults) {
  const PeerSignal bare{1, sentAt, {}, {}, {}};
  EXPECT_EQ(PeerSignalCoder::encode(bare).asText(), R"({"sentAt":1700000000000,"version":1})");
  EXPECT_EQ(PeerSignalCoder::decode(PeerSignalCoder::encode(bare)), bare);
  for (const std::string text : {"", "[]", "{\"version\":1}", "{\"sentAt\":1,\"version\":1,\"pairing\":{}}"})
    EXPECT_FALSE(PeerSignalCoder::decode(qv::Bytes::fromText(text))) << text;
}

TEST(PairingSignalEnvelope, LayoutAndRoundTrip) {
  const qv::Bytes signing{0x04, 0x01}, agreement{0x05}, sealed{0xAA, 0xBB, 0xCC};
  const auto envelope = PairingSignalEnvelope::make(signing, agreement, sealed);
  EXPECT_EQ(envelope, (qv::Bytes{'Q', 'V', 'P', '1', 0, 2, 0x04, 0x01, 0, 1, 0x05, 0xAA, 0xBB, 0xCC}));
  EXPECT_EQ(PairingSignalEnvelope::open(envelope),
            (PairingSignalEnvelope::Opened{signing, agreement, sealed}));
}

TEST(PairingSignalEnvelope, RefusesWhatDoesNotFit) {
  const std::vector<std::pair<const char*, qv::Bytes>> refused{
      {"magic only", qv::Bytes{'Q', 'V', 'P', '1'}},
      {"other magic", qv::Bytes{'Q', 'V', 'P', '2', 0, 1, 1, 0, 1, 1, 9}},
      {"first length cut", qv::Bytes{'Q', 'V', 'P', '1', 0}},
      {"first length 0", qv::Bytes{'Q', 'V', 'P', '1', 0, 0, 0, 1, 1, 9}},
      {"signing key cut", qv::Bytes{'Q', 'V', 'P', '1', 0, 3, 1, 2}},
      {"second length missing", qv::Bytes{'Q', 'V', 'P', '1', 0, 1, 1}},
      {"second length 0", qv::Bytes{'Q', 'V', 'P', '1', 0, 1, 1, 0, 0, 9}},
      {"second length past the end", qv::Bytes{'Q', 'V', 'P', '1', 0, 1, 1, 0, 4, 1, 2, 3}},
      {"nothing sealed", qv::Bytes{'Q', 'V', 'P', '1', 0, 1, 1, 0, 1, 1}},
      {"made with an empty key", PairingSignalEnvelope::make({}, qv::Bytes{1}, qv::Bytes{2})},
  };
  for (const auto& [name, body] : refused) EXPECT_FALSE(PairingSignalEnvelope::open(body)) << name;
}

}  // namespace
}  // namespace qv::rendezvous
