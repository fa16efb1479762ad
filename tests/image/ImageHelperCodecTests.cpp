// The codec that runs the real image helper program: it reads and scales as libvips does in this
// process, costs one run when an image passes and one more when it is scaled, and every way the
// helper can fail (missing, dying, hanging, talking nonsense or without end) reads as no image, soon.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include "domain/ImageDownscaler.h"
#include "platform/image/ImageHelperCodec.h"
#include "platform/image/VipsImageCodec.h"
#include "support/TemporaryFolder.h"
#include "support/VipsPictures.h"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using domain::ImageDownscaler::downscale;
using domain::ImageDownscaler::mediaType;
using domain::ImageDownscaler::pixelSize;

class ImageHelperCodecTest : public ::testing::Test {
 protected:
  // A shell script standing in for the helper; the environment is empty, so it names programs by path.
  std::string script(const std::string& name, const std::string& body) {
    const auto path = folder.path() / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }
  // The real helper behind a script that counts its runs.
  ImageHelperCodec counted() {
    return ImageHelperCodec(script("counting", "echo run >> '" + runsFile().string() + "'\nexec '" QV_IMAGE_HELPER "'"));
  }
  fs::path runsFile() const { return folder.path() / "runs"; }
  std::int64_t runs() const {
    std::ifstream in(runsFile());
    std::int64_t count = 0;
    for (std::string line; std::getline(in, line);) ++count;
    fs::remove(runsFile());
    return count;
  }

  test::TemporaryFolder folder;
  const VipsImageCodec vips;
  const ImageHelperCodec helper{QV_IMAGE_HELPER};
};

TEST_F(ImageHelperCodecTest, ReadsAndScalesAsLibvipsInThisProcessDoes) {
  ASSERT_TRUE(vips.isAvailable());
  struct Case {
    const char* name;
    qv::Bytes bytes;
  };
  const Case cases[] = {
      {"PNG", test::vipsPicture(640, 480, ".png")},
      {"JPEG turned a quarter by its EXIF orientation", test::vipsPicture(800, 600, ".jpg", 6)},
      {"noisy PNG that steps quality down", test::vipsPicture(500, 400, ".png", 0, true)},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    const auto here = vips.open(each.bytes);
    const auto there = helper.open(each.bytes);
    ASSERT_TRUE(here && there);
    EXPECT_EQ(there->imageCount(), here->imageCount());
    EXPECT_EQ(there->mimeType(), here->mimeType());
    const auto hereProperties = here->properties();
    const auto thereProperties = there->properties();
    ASSERT_TRUE(hereProperties && thereProperties);
    EXPECT_EQ(thereProperties->pixelWidth, hereProperties->pixelWidth);
    EXPECT_EQ(thereProperties->pixelHeight, hereProperties->pixelHeight);
    EXPECT_EQ(thereProperties->orientation, hereProperties->orientation);
    EXPECT_EQ(pixelSize(helper, each.bytes), pixelSize(vips, each.bytes));
    EXPECT_EQ(mediaType(helper, each.bytes), mediaType(vips, each.bytes));
    for (const std::optional<std::int64_t> budget : {std::optional<std::int64_t>(), std::optional<std::int64_t>(9000)}) {
      const auto expected = downscale(vips, each.bytes, 300, budget, 0.85, false);
      const auto scaled = downscale(helper, each.bytes, 300, budget, 0.85, false);
      ASSERT_EQ(scaled.has_value(), expected.has_value());
      if (!expected) continue;
      EXPECT_EQ(scaled->pixelWidth, expected->pixelWidth);
      EXPECT_EQ(scaled->pixelHeight, expected->pixelHeight);
      EXPECT_EQ(scaled->mediaType, "image/jpeg");
      EXPECT_EQ(scaled->data, expected->data);
    }
  }
  const auto turned = downscale(helper, cases[1].bytes, 400, std::nullopt, 0.85, true);
  ASSERT_TRUE(turned);
  EXPECT_EQ(turned->pixelWidth, 300);
  EXPECT_EQ(turned->pixelHeight, 400);
}

// The helper loads no libvips module but HEIF's: every allowed kind is still read, and a kind another
// module or a blocked loader reads is not.
TEST_F(ImageHelperCodecTest, EveryAllowedKindAndNoOtherIsRead) {
  struct Case {
    const char* suffix;
    std::optional<std::string> mimeType;
  };
  const Case cases[] = {{".png", "image/png"},   {".jpg", "image/jpeg"},  {".gif", "image/gif"}, {".webp", "image/webp"},
                        {".heic", "image/heic"}, {".avif", "image/avif"}, {".tif", std::nullopt}};
  for (const auto& each : cases) {
    const auto bytes = test::vipsPicture(48, 32, each.suffix);
    EXPECT_EQ(mediaType(vips, bytes), each.mimeType) << each.suffix;
    EXPECT_EQ(mediaType(helper, bytes), each.mimeType) << each.suffix;
    EXPECT_EQ(pixelSize(helper, bytes).has_value(), each.mimeType.has_value()) << each.suffix;
  }
}

TEST_F(ImageHelperCodecTest, ADownscaleCostsOneRunToPassAndOneMoreToScale) {
  const auto codec = counted();
  const auto png = test::vipsPicture(640, 480, ".png");
  ASSERT_TRUE(downscale(codec, png, 1000, std::nullopt, 0.85, true));
  EXPECT_EQ(runs(), 1);
  ASSERT_TRUE(downscale(codec, png, 200, std::nullopt, 0.85, true));
  EXPECT_EQ(runs(), 2);
  // Every quality the downscale steps through came with the thumbnail.
  const auto noisy = test::vipsPicture(400, 400, ".png", 0, true);
  const auto small = downscale(vips, noisy, 400, std::nullopt, 0.55, false);
  ASSERT_TRUE(small);
  const auto budget = static_cast<std::int64_t>(small->data.size());
  ASSERT_LT(budget, static_cast<std::int64_t>(downscale(vips, noisy, 400, std::nullopt, 0.70, false)->data.size()));
  const auto fitted = downscale(codec, noisy, 400, budget, 0.85, false);
  ASSERT_TRUE(fitted);
  EXPECT_EQ(fitted->data, small->data);
  EXPECT_EQ(runs(), 2);
}

TEST_F(ImageHelperCodecTest, WhatIsNoAllowedImageOrTooLargeIsNone) {
  std::string ppm = "P6\n20 20\n255\n";
  ppm.append(20 * 20 * 3, '\x7f');
  auto truncated = test::vipsPicture(64, 48, ".png");
  truncated.data.resize(40);
  const qv::Bytes inputs[] = {
      qv::Bytes::fromText("this is a text file posing as image.png\n"),
      qv::Bytes::fromText(R"(<svg xmlns="http://www.w3.org/2000/svg" width="9" height="9"/>)"),
      qv::Bytes::fromText(ppm),
      qv::Bytes(),
  };
  for (const auto& input : inputs) EXPECT_FALSE(helper.open(input)) << input.asText().substr(0, 12);
  EXPECT_FALSE(downscale(helper, truncated, 32, std::nullopt, 0.85, false)) << "a PNG cut short";

  // Past what a session may hold it is refused before any run.
  const auto codec = counted();
  qv::Bytes oversized(std::vector<std::uint8_t>(ImageHelperProtocol::maximumImageBytes + 1));
  EXPECT_FALSE(codec.open(oversized));
  EXPECT_EQ(runs(), 0);
}

TEST_F(ImageHelperCodecTest, EveryFailingHelperReadsAsNoImageWithinItsTimeLimit) {
  const auto png = test::vipsPicture(64, 48, ".png");
  struct Case {
    const char* name;
    std::string program;
  };
  const Case cases[] = {
      {"missing", (folder.path() / "absent").string()},
      {"not absolute", "quorvantel-image-helper"},
      {"not executable", [&] {
         const auto path = folder.path() / "plain";
         std::ofstream(path) << "text";
         return path.string();
       }()},
      {"killed", script("dies", "kill -KILL $$")},
      {"failing after its answer", script("fails", "'" QV_IMAGE_HELPER "'\nexit 3")},
      {"answering nonsense", script("nonsense", "/bin/cat >/dev/null\necho hello")},
      {"hanging", script("hangs", "exec /bin/sleep 60")},
      {"reading nothing and hanging", script("deaf", "exec /bin/sleep 60 </dev/null")},
      {"talking without end", script("talks", "exec /bin/cat /dev/zero")},
  };
  for (const auto& each : cases) {
    const ImageHelperCodec codec(each.program, 1500ms);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(codec.open(png)) << each.name;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << each.name;
  }
}

}  // namespace
}  // namespace qv::platform
