// Whole watch messages as JSON data: dates in seconds since 1970 with their fraction, and failures passed on.
#include <gtest/gtest.h>

#include "ContractTestSupport.h"
#include "contracts/WatchMessageCodec.h"

namespace qv::contracts {
namespace {

std::string text(const qv::Bytes& bytes) { return std::string(bytes.data.begin(), bytes.data.end()); }

TEST(WatchMessageCodec, DatesTravelAsSecondsWithTheirFraction) {
  const auto epochAndAHalf = qv::timestampFromMicroseconds(1'500'000);
  const WatchAnswer answer = WatchAnswerCase::tail{{{"ok"}, false, std::nullopt, epochAndAHalf}};
  const auto data = WatchMessageCodec::encoded(answer);
  ASSERT_TRUE(data);
  EXPECT_EQ(text(*data), R"({"tail":{"_0":{"lines":["ok"],"isFullScreen":false,"takenAt":1.5}}})");
  EXPECT_EQ(WatchMessageCodec::decodedAnswer(data->span()), answer);

  const auto milliseconds = qv::Bytes::fromText(R"({"tail":{"_0":{"lines":[],"isFullScreen":false,"takenAt":1500}}})");
  const auto read = WatchMessageCodec::decodedAnswer(milliseconds.span());
  ASSERT_TRUE(read);
  EXPECT_EQ(std::get<WatchAnswerCase::tail>(*read)._0.takenAt, qv::timestampFromMicroseconds(1'500'000'000));

  const WatchAsk ask = WatchAskCase::overview{};
  EXPECT_EQ(text(*WatchMessageCodec::encoded(ask)), R"({"overview":{}})");
  EXPECT_EQ(WatchMessageCodec::decodedAsk(WatchMessageCodec::encoded(ask)->span()), ask);
}

TEST(WatchMessageCodec, FailuresComeBackAsTheDecodersErrors) {
  for (const char* data : {"", "{", R"({"tail":{}})", R"(["overview"])", "{\"overview\":{}}\xFF"}) {
    const auto bytes = qv::Bytes::fromText(data);
    EXPECT_FALSE(WatchMessageCodec::decodedAsk(bytes.span())) << data;
    EXPECT_FALSE(WatchMessageCodec::decodedAnswer(bytes.span())) << data;
  }
  const auto missing = WatchMessageCodec::decodedAsk(qv::Bytes::fromText(R"({"tail":{}})").span());
  EXPECT_EQ(missing.error().path, "$.tail.session");
}

}  // namespace
}  // namespace qv::contracts
