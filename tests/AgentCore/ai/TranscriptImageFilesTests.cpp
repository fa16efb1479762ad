// Transcript images over real folders and real images: where a file lies among the workspaces, which
// files may be read, and what a device gets for each request.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "AIService/readers/ConversationRecord.h"
#include "AgentCore/ai/TranscriptImageFiles.h"
#include "AgentCore/workspaces/PathGuard.h"
#include "AgentCore/workspaces/SharedFoldersFixture.h"
#include "TestPictures.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "contracts/AITranscriptContracts.h"
#include "domain/ImageDownscaler.h"
#include "platform/image/VipsImageCodec.h"

namespace qv::agent {
namespace {

namespace fs = std::filesystem;
using concurrency::Async;
using testing::picture;

void write(const fs::path& file, const Bytes& bytes) {
  std::ofstream stream(file, std::ios::binary);
  stream.write(reinterpret_cast<const char*>(bytes.data.data()), static_cast<std::streamsize>(bytes.data.size()));
}

// A file of that many bytes, without writing them.
void sized(const fs::path& file, std::int64_t size) {
  const int descriptor = ::open(file.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(descriptor, 0);
  ASSERT_EQ(::ftruncate(descriptor, size), 0);
  ::close(descriptor);
}

class TranscriptImageFilesTest : public testing::SharedFoldersFixture {
 protected:
  domain::WorkspaceID share(const fs::path& root) {
    auto added = registry->add(root, root.filename().string(), domain::AccessPolicy{});
    EXPECT_TRUE(added.has_value());
    return added->id;
  }
  std::optional<TranscriptImageLocation> location(const fs::path& path) {
    return io.await(files.location(path.string()));
  }
  std::optional<Bytes> contents(const domain::WorkspaceID& workspace, const std::string& path) {
    return io.await(files.contents(workspace, path));
  }

  fs::path outer = folder("outer");
  fs::path inner = folder("outer/inner");
  fs::path outside = folder("outside");
  domain::WorkspaceID outerID = share(outer);
  domain::WorkspaceID innerID = share(inner);
  TranscriptImageFiles files{registry, std::make_shared<PathGuard>(std::make_shared<files::SystemFileSystem>()),
                             concurrency::BlockingIOExecutor::make(io.executor(), "quorvantel.image-test", 2)};
};

TEST_F(TranscriptImageFilesTest, LocatesAFileInTheDeepestWorkspaceByItsResolvedPath) {
  fs::create_directories(inner / "shots");
  write(inner / "shots/a.png", picture(10, 10));
  write(outer / "b.png", picture(10, 10));
  write(outside / "c.png", picture(10, 10));
  fs::create_directory_symlink(inner / "shots", outside / "into");
  fs::create_symlink(outside / "c.png", outer / "leads-out.png");

  EXPECT_EQ(location(inner / "shots/a.png"), (TranscriptImageLocation{innerID, "shots/a.png"}));
  EXPECT_EQ(location(outer / "b.png"), (TranscriptImageLocation{outerID, "b.png"}));
  EXPECT_EQ(location(outside / "into/a.png"), (TranscriptImageLocation{innerID, "shots/a.png"}));
  EXPECT_FALSE(location(outside / "c.png"));
  EXPECT_FALSE(location(outer / "leads-out.png"));
  EXPECT_FALSE(location(inner)) << "a workspace root is no image";
}

TEST_F(TranscriptImageFilesTest, ReadsOnlyRegularFilesUpTo64MiBInsideTheWorkspace) {
  sized(outer / "largest.png", TranscriptImageFiles::maximumFileBytes);
  sized(outer / "too-large.png", TranscriptImageFiles::maximumFileBytes + 1);
  write(outside / "secret.png", Bytes::fromText("secret"));
  fs::create_symlink(outside / "secret.png", outer / "leads-out.png");
  fs::create_symlink("../../outside/secret.png", inner / "relative-out.png");
  ASSERT_EQ(::mkfifo((outer / "pipe.png").c_str(), 0600), 0);

  const auto largest = contents(outerID, "largest.png");
  ASSERT_TRUE(largest.has_value());
  EXPECT_EQ(static_cast<std::int64_t>(largest->data.size()), TranscriptImageFiles::maximumFileBytes);
  for (const auto* refused : {"too-large.png", "inner", "", "pipe.png", "leads-out.png", "../outside/secret.png",
                              "missing.png", "/etc/hostname"}) {
    EXPECT_FALSE(contents(outerID, refused).has_value()) << refused;
  }
  EXPECT_FALSE(contents(innerID, "relative-out.png").has_value());
  EXPECT_FALSE(contents(domain::WorkspaceID{qv::Uuid::random()}, "largest.png").has_value());
}

TEST(TranscriptImageLimits, HoldDevicesWithoutFullSizeTo600PixelsAndEveryoneTo640KiB) {
  const struct {
    std::optional<std::int64_t> maxPixelSize;
    std::optional<std::int64_t> maxBytes;
    bool allowsFullSize;
    TranscriptImageFiles::Limits limits;
  } cases[] = {
      {2000, std::nullopt, false, {600, 655360}},
      {2000, std::nullopt, true, {2000, 655360}},
      {300, std::nullopt, false, {300, 655360}},
      {std::nullopt, std::nullopt, true, {std::nullopt, 655360}},
      {std::nullopt, std::nullopt, false, {600, 655360}},
      {std::nullopt, 2000000, true, {std::nullopt, 655360}},
      {std::nullopt, 100000, false, {600, 100000}},
  };
  for (const auto& each : cases) {
    contracts::TranscriptImageRequest request;
    request.maxPixelSize = each.maxPixelSize;
    request.maxBytes = each.maxBytes;
    EXPECT_EQ(TranscriptImageFiles::limits(request, each.allowsFullSize), each.limits)
        << each.maxPixelSize.value_or(-1) << " " << each.maxBytes.value_or(-1) << " " << each.allowsFullSize;
  }
}

TEST_F(TranscriptImageFilesTest, ServesThumbnailsFromTheInlineCopyAndFullImagesFromTheFile) {
#if defined(__SANITIZE_THREAD__)
  // libvips is not built for the thread sanitizer, which reads its worker threads' hand-offs as races;
  // the downscaling runs in the ordinary and address builds, as the image module's own tests do.
  GTEST_SKIP() << "libvips under the thread sanitizer";
#endif
  const auto onDisk = picture(300, 200);
  write(outer / "shot.png", onDisk);
  write(outer / "large.png", picture(1000, 800));
  const auto inlineCopy = picture(40, 30);
  const auto codec = std::make_shared<const platform::VipsImageCodec>();
  auto reads = std::make_shared<std::vector<std::string>>();
  auto reading = [reads, real = files.reading()](std::string path) -> Async<std::optional<Bytes>> {
    reads->push_back(path);
    co_return co_await real(std::move(path));
  };
  auto serve = [&](ai::RecordImage image, std::optional<std::int64_t> maxPixelSize, bool allowsFullSize) {
    contracts::TranscriptImageRequest request;
    request.maxPixelSize = maxPixelSize;
    return io.await(TranscriptImageFiles::image(std::move(image), request, allowsFullSize, reading, codec, nullptr));
  };
  const ai::RecordImage both{inlineCopy.data, "image/png", (outer / "shot.png").string()};

  const auto thumbnail = serve(both, 2000, true);
  ASSERT_TRUE(thumbnail.has_value());
  EXPECT_EQ(thumbnail->data, inlineCopy) << "a thumbnail comes from the inline copy as it is";
  EXPECT_TRUE(reads->empty());

  const auto full = serve(both, std::nullopt, true);
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->data, onDisk) << "a fitting file passes unchanged";
  EXPECT_EQ(full->mediaType, "image/png");
  EXPECT_EQ(full->pixelWidth, 300);
  EXPECT_EQ(reads->size(), 1U);

  const auto reduced = serve(ai::RecordImage{inlineCopy.data, "image/png", (outer / "large.png").string()},
                             std::nullopt, false);
  ASSERT_TRUE(reduced.has_value());
  EXPECT_EQ(reduced->pixelWidth, 600);
  EXPECT_EQ(reduced->pixelHeight, 480);
  EXPECT_EQ(reduced->mediaType, "image/jpeg");
  EXPECT_LE(reduced->data.data.size(), 655360U);

  fs::remove(outer / "shot.png");
  const auto fallback = serve(both, std::nullopt, true);
  ASSERT_TRUE(fallback.has_value());
  EXPECT_EQ(fallback->data, inlineCopy) << "a file that is gone falls back to the inline copy";

  write(outside / "away.png", onDisk);
  EXPECT_FALSE(serve(ai::RecordImage{std::nullopt, std::nullopt, (outside / "away.png").string()}, 600, true));
  EXPECT_FALSE(serve(ai::RecordImage{Bytes::fromText("not an image").data, std::nullopt, std::nullopt}, 600, true));
}

}  // namespace
}  // namespace qv::agent
