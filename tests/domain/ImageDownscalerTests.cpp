// Image recognition and downscaling: the algorithm over a scripted codec, and the libvips codec over
// fixtures made at test time.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/VipsPictures.h"
#include "domain/ImageDownscaler.h"
#include "platform/image/VipsImageCodec.h"

namespace qv::domain {
namespace {

using Size = std::pair<std::int64_t, std::int64_t>;

TEST(ImageFileKind, RecognisesByLastExtension) {
  struct Case {
    const char* name;
    bool expected;
  };
  const Case cases[] = {{"photo.PNG", true},         {"a.b.jpeg", true}, {"x.webp", true},  {"x.HeIc", true},
                        {"archive.png.zip", false},  {"README", false},  {"photo.", false}, {".png", true}};
  for (const auto& testCase : cases) EXPECT_EQ(ImageFileKind::isImage(testCase.name), testCase.expected) << testCase.name;
  EXPECT_EQ(ImageFileKind::imageExtensions().size(), 6u);
}

// A codec whose image never encodes small enough, recording every attempt.
class ScriptedCodec final : public ImageCodec {
 public:
  struct Attempt {
    std::int64_t side;
    double quality;
  };
  std::int64_t width = 800;
  std::int64_t height = 600;
  std::size_t jpegSize = 1000;
  mutable std::vector<Attempt> attempts;

  std::unique_ptr<ImageSource> open(std::span<const std::uint8_t> bytes) const override {
    if (bytes.empty()) return nullptr;
    return std::make_unique<Source>(*this);
  }

 private:
  class Scaled final : public ScaledImage {
   public:
    Scaled(const ScriptedCodec& codec, std::int64_t side) : codec_(codec), side_(side) {}
    std::int64_t width() const override { return side_; }
    std::int64_t height() const override { return side_ * codec_.height / codec_.width; }
    std::optional<qv::Bytes> encodeJpeg(double quality) const override {
      codec_.attempts.push_back({side_, quality});
      return qv::Bytes(std::vector<std::uint8_t>(codec_.jpegSize));
    }

   private:
    const ScriptedCodec& codec_;
    std::int64_t side_;
  };
  class Source final : public ImageSource {
   public:
    explicit Source(const ScriptedCodec& codec) : codec_(codec) {}
    std::size_t imageCount() const override { return 1; }
    std::optional<Properties> properties() const override { return Properties{codec_.width, codec_.height, 1}; }
    std::optional<std::string> mimeType() const override { return "image/png"; }
    std::unique_ptr<ScaledImage> thumbnail(std::int64_t side) const override {
      return std::make_unique<Scaled>(codec_, side);
    }

   private:
    const ScriptedCodec& codec_;
  };
};

TEST(ImageDownscaler, StepsQualityThenSizeUntilNothingIsLeft) {
  ScriptedCodec codec;
  const qv::Bytes input{1};
  EXPECT_FALSE(ImageDownscaler::downscale(codec, input.span(), 600, 0, 0.85, true));
  std::vector<std::int64_t> sides;
  for (const auto& attempt : codec.attempts)
    if (sides.empty() || sides.back() != attempt.side) sides.push_back(attempt.side);
  EXPECT_EQ(sides, (std::vector<std::int64_t>{600, 450, 337, 252, 189, 141, 105, 78, 58, 43, 32, 24, 18}));
  ASSERT_GE(codec.attempts.size(), 4u);
  EXPECT_DOUBLE_EQ(codec.attempts[0].quality, 0.85);
  EXPECT_NEAR(codec.attempts[1].quality, 0.70, 1e-9);
  EXPECT_NEAR(codec.attempts[2].quality, 0.55, 1e-9);
  EXPECT_LT(codec.attempts[2].quality, 0.55);  // just under, so it stays there
  EXPECT_EQ(codec.attempts[3].side, 450);
  EXPECT_EQ(codec.attempts.size(), 3u + 12u);
}

TEST(ImageDownscaler, AnswersTheFirstCopyWithinBudget) {
  ScriptedCodec codec;
  codec.jpegSize = 500;
  const qv::Bytes input{1};
  const auto result = ImageDownscaler::downscale(codec, input.span(), std::nullopt, 500, 0.85, false);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->mediaType, "image/jpeg");
  EXPECT_EQ(result->pixelWidth, 800);
  EXPECT_EQ(result->pixelHeight, 600);
  EXPECT_EQ(codec.attempts.size(), 1u);
}

// Fixtures are encoded by libvips itself, so nothing binary is kept in the repository.
class VipsFixtures : public ::testing::Test {
 protected:
  static qv::Bytes make(int width, int height, const char* suffix, int orientation = 0, bool noisy = false) {
    return qv::test::vipsPicture(width, height, suffix, orientation, noisy);
  }

  qv::platform::VipsImageCodec codec;
};

TEST_F(VipsFixtures, DisplayedSizeFollowsOrientation) {
  ASSERT_TRUE(codec.isAvailable());
  const auto turned = make(4000, 3000, ".jpg", 6);
  EXPECT_EQ(ImageDownscaler::pixelSize(codec, turned.span()), Size(3000, 4000));
  EXPECT_EQ(ImageDownscaler::mediaType(codec, turned.span()), "image/jpeg");

  const auto scaled = ImageDownscaler::downscale(codec, turned.span(), 400, std::nullopt, 0.85, true);
  ASSERT_TRUE(scaled);
  EXPECT_EQ(scaled->mediaType, "image/jpeg");
  EXPECT_EQ(scaled->pixelWidth, 300);
  EXPECT_EQ(scaled->pixelHeight, 400);
  EXPECT_EQ(ImageDownscaler::pixelSize(codec, scaled->data.span()), Size(300, 400));
}

TEST_F(VipsFixtures, MediaTypesOfTheAllowedKinds) {
  EXPECT_EQ(ImageDownscaler::mediaType(codec, make(20, 20, ".png").span()), "image/png");
  EXPECT_EQ(ImageDownscaler::mediaType(codec, make(20, 20, ".gif").span()), "image/gif");
  EXPECT_EQ(ImageDownscaler::mediaType(codec, make(20, 20, ".webp").span()), "image/webp");
}

TEST_F(VipsFixtures, PassThroughOrReencode) {
  const auto png = make(64, 48, ".png");
  const auto same = ImageDownscaler::downscale(codec, png.span(), 100, 1'000'000, 0.85, true);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->data, png);
  EXPECT_EQ(same->mediaType, "image/png");
  EXPECT_EQ(same->pixelWidth, 64);

  // Without pass-through it is a JPEG at full size: a larger maximum never enlarges.
  const auto jpeg = ImageDownscaler::downscale(codec, png.span(), 1000, 1'000'000, 0.85, false);
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(jpeg->mediaType, "image/jpeg");
  EXPECT_EQ(jpeg->pixelWidth, 64);
  EXPECT_EQ(jpeg->pixelHeight, 48);
  EXPECT_EQ(ImageDownscaler::mediaType(codec, jpeg->data.span()), "image/jpeg");

  const auto smaller = ImageDownscaler::downscale(codec, png.span(), 32, std::nullopt, 0.85, true);
  ASSERT_TRUE(smaller);
  EXPECT_EQ(smaller->pixelWidth, 32);
  EXPECT_EQ(smaller->pixelHeight, 24);
}

TEST_F(VipsFixtures, TinyImagesOnlyPassThrough) {
  const auto tiny = make(10, 10, ".png");
  EXPECT_TRUE(ImageDownscaler::downscale(codec, tiny.span(), std::nullopt, std::nullopt, 0.85, true));
  EXPECT_FALSE(ImageDownscaler::downscale(codec, tiny.span(), std::nullopt, std::nullopt, 0.85, false));
}

TEST_F(VipsFixtures, ByteBudgets) {
  const auto noisy = make(600, 400, ".png", 0, true);
  EXPECT_FALSE(ImageDownscaler::downscale(codec, noisy.span(), std::nullopt, 0, 0.85, true));
  const std::int64_t budget = 20'000;
  const auto fitted = ImageDownscaler::downscale(codec, noisy.span(), std::nullopt, budget, 0.85, true);
  ASSERT_TRUE(fitted);
  EXPECT_LE(static_cast<std::int64_t>(fitted->data.size()), budget);
  EXPECT_LT(fitted->pixelWidth, 600);
  EXPECT_EQ(fitted->mediaType, "image/jpeg");
}

TEST_F(VipsFixtures, RefusesWhatIsNoAllowedImage) {
  const std::string text = "this is a text file posing as image.png\n";
  const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100"><rect width="100" height="100"/></svg>)";
  std::string ppm = "P6\n20 20\n255\n";
  ppm.append(20 * 20 * 3, '\x7f');
  for (const std::string& input : {text, svg, ppm, std::string()}) {
    const auto bytes = qv::Bytes::fromText(input);
    EXPECT_FALSE(ImageDownscaler::downscale(codec, bytes.span(), 100, std::nullopt, 0.85, true)) << input.substr(0, 10);
    EXPECT_FALSE(ImageDownscaler::pixelSize(codec, bytes.span()));
    EXPECT_FALSE(ImageDownscaler::mediaType(codec, bytes.span()));
  }
  auto truncated = make(64, 48, ".png");
  truncated.data.resize(24);
  EXPECT_FALSE(ImageDownscaler::downscale(codec, truncated.span(), 32, std::nullopt, 0.85, false));
}

}  // namespace
}  // namespace qv::domain
