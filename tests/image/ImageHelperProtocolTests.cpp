// The image helper's frames: what one side writes the other reads back, and every length, count and
// value out of its bounds, or a frame cut short or run long, is refused.
#include <gtest/gtest.h>

#include "platform/image/ImageHelperProtocol.h"

namespace qv::platform {
namespace {

namespace protocol = ImageHelperProtocol;

ImageHelperAnswer fullAnswer() {
  ImageHelperAnswer answer;
  answer.description = ImageHelperAnswer::Description{3, 4000, 3000, 6, "image/jpeg"};
  answer.thumbnail = ImageHelperAnswer::Thumbnail{
      300, 400, {{85, qv::Bytes{0xFF, 0xD8, 1, 2}}, {70, std::nullopt}, {55, qv::Bytes{0xFF, 0xD8}}}};
  return answer;
}

void putNumber(qv::Bytes& frame, std::size_t offset, std::uint32_t value) {
  for (int index = 0; index < 4; ++index)
    frame.data[offset + static_cast<std::size_t>(index)] = static_cast<std::uint8_t>(value >> (24 - 8 * index));
}

TEST(ImageHelperProtocol, RequestsAndAnswersReadBackAsWritten) {
  const qv::Bytes image{1, 2, 3, 4, 5};
  const ImageHelperRequest request{image.span(), 600, {85, 70, 55}};
  const auto frame = protocol::encode(request);
  ASSERT_TRUE(frame);
  const auto read = protocol::decodeRequest(*frame);
  ASSERT_TRUE(read);
  EXPECT_EQ(qv::Bytes(read->image), image);
  EXPECT_EQ(read->thumbnailSide, 600);
  EXPECT_EQ(read->jpegLevels, (std::vector<std::int64_t>{85, 70, 55}));

  const auto describeOnly = protocol::decodeRequest(*protocol::encode(ImageHelperRequest{image.span(), {}, {}}));
  ASSERT_TRUE(describeOnly);
  EXPECT_FALSE(describeOnly->thumbnailSide);

  const ImageHelperAnswer sparse{ImageHelperAnswer::Description{1, 20, std::nullopt, std::nullopt, std::nullopt},
                                 std::nullopt};
  for (const auto& answer : {fullAnswer(), sparse, ImageHelperAnswer{}}) {
    const auto encoded = protocol::encode(answer);
    ASSERT_TRUE(encoded);
    EXPECT_EQ(protocol::decodeAnswer(*encoded), answer);
  }
}

TEST(ImageHelperProtocol, EveryCutOrLengthenedFrameIsRefused) {
  const qv::Bytes image{9, 8, 7};
  const auto request = *protocol::encode(ImageHelperRequest{image.span(), 64, {90}});
  const auto answer = *protocol::encode(fullAnswer());
  for (std::size_t length = 0; length < request.size(); ++length)
    EXPECT_FALSE(protocol::decodeRequest(request.span().first(length))) << length;
  for (std::size_t length = 0; length < answer.size(); ++length)
    EXPECT_FALSE(protocol::decodeAnswer(answer.span().first(length))) << length;
  auto longer = request;
  longer.data.push_back(0);
  EXPECT_FALSE(protocol::decodeRequest(longer));
  longer = answer;
  longer.data.push_back(0);
  EXPECT_FALSE(protocol::decodeAnswer(longer));
}

// The request's fields lie at fixed places: mark and version (5), thumbnail flag (1), side (4), level
// count (1), the levels, the image's length (4), the image.
TEST(ImageHelperProtocol, LengthsCountsAndValuesOutOfBoundsAreRefused) {
  const qv::Bytes image{1, 2, 3};
  const auto frame = *protocol::encode(ImageHelperRequest{image.span(), 64, {90}});
  struct Case {
    const char* name;
    std::size_t offset;
    std::uint32_t value;
    bool isNumber;
  };
  const Case cases[] = {
      {"a huge image length", 12, 0xFFFFFFFFU, true},
      {"an image just past 96 MiB", 12, static_cast<std::uint32_t>(protocol::maximumImageBytes + 1), true},
      {"an image longer than the frame", 12, 4, true},
      {"a side of zero", 6, 0, true},
      {"a side past the largest", 6, static_cast<std::uint32_t>(protocol::maximumSide + 1), true},
      {"too many levels", 10, 200, false},
      {"a level of zero", 11, 0, false},
      {"a level above 100", 11, 101, false},
      {"a flag that is neither", 5, 2, false},
      {"another version", 4, 2, false},
      {"another mark", 0, 'X', false},
  };
  for (const auto& each : cases) {
    auto changed = frame;
    if (each.isNumber)
      putNumber(changed, each.offset, each.value);
    else
      changed.data[each.offset] = static_cast<std::uint8_t>(each.value);
    EXPECT_FALSE(protocol::decodeRequest(changed)) << each.name;
  }

  // An answer whose encoding claims more than the bound, with nothing behind it.
  ImageHelperAnswer one;
  one.thumbnail = ImageHelperAnswer::Thumbnail{10, 10, {{85, qv::Bytes{1}}}};
  auto answer = *protocol::encode(one);
  putNumber(answer, answer.size() - 5, 0xFFFFFFF0U);
  EXPECT_FALSE(protocol::decodeAnswer(answer));
  EXPECT_FALSE(protocol::decodeAnswer(qv::Bytes(std::vector<std::uint8_t>(protocol::maximumAnswerFrameBytes + 1))));
}

TEST(ImageHelperProtocol, NothingOutOfBoundsIsWritten) {
  const qv::Bytes image{1};
  EXPECT_FALSE(protocol::encode(ImageHelperRequest{image.span(), 0, {}}));
  EXPECT_FALSE(protocol::encode(ImageHelperRequest{image.span(), 64, {101}}));
  EXPECT_FALSE(protocol::encode(ImageHelperRequest{image.span(), 64, std::vector<std::int64_t>(9, 50)}));
  for (const char* mimeType : {"", "image/png\n", "image/<svg>", "IMAGE/PNG"}) {
    auto answer = fullAnswer();
    answer.description->mimeType = mimeType;
    EXPECT_FALSE(protocol::encode(answer)) << mimeType;
  }
  auto answer = fullAnswer();
  answer.description->orientation = 9;
  EXPECT_FALSE(protocol::encode(answer));
  answer = fullAnswer();
  answer.thumbnail->width = 0;
  EXPECT_FALSE(protocol::encode(answer));
}

}  // namespace
}  // namespace qv::platform
