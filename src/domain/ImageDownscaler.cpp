// Fitting transcript images into a side and byte budget, over whichever image library the codec wraps.
#include "domain/ImageDownscaler.h"

#include <algorithm>

#include "core/Text.h"

namespace qv::domain {

namespace ImageFileKind {

const std::set<std::string, std::less<>>& imageExtensions() {
  static const std::set<std::string, std::less<>> extensions{"png", "jpg", "jpeg", "gif", "heic", "webp"};
  return extensions;
}

bool isImage(std::string_view fileName) {
  const auto dot = fileName.rfind('.');
  if (dot == std::string_view::npos) return false;
  return imageExtensions().contains(qv::text::lower(fileName.substr(dot + 1)));
}

}  // namespace ImageFileKind

namespace ImageDownscaler {
namespace {

constexpr std::int64_t smallestSide = 16;
constexpr double lowestQuality = 0.55;
constexpr double qualityStep = 0.15;

std::optional<std::pair<std::int64_t, std::int64_t>> displayedSize(const ImageSource& source) {
  const auto properties = source.properties();
  if (!properties || !properties->pixelWidth || !properties->pixelHeight) return std::nullopt;
  // Orientations 5 to 8 turn the image by a quarter.
  if (properties->orientation && *properties->orientation > 4)
    return std::pair(*properties->pixelHeight, *properties->pixelWidth);
  return std::pair(*properties->pixelWidth, *properties->pixelHeight);
}

}  // namespace

std::optional<std::pair<std::int64_t, std::int64_t>> pixelSize(const ImageCodec& codec,
                                                               std::span<const std::uint8_t> bytes) {
  const auto source = codec.open(bytes);
  if (!source) return std::nullopt;
  return displayedSize(*source);
}

std::optional<std::string> mediaType(const ImageCodec& codec, std::span<const std::uint8_t> bytes) {
  const auto source = codec.open(bytes);
  if (!source) return std::nullopt;
  return source->mimeType();
}

std::optional<DownscaledImage> downscale(const ImageCodec& codec, std::span<const std::uint8_t> bytes,
                                         std::optional<std::int64_t> maxPixelSize, std::optional<std::int64_t> maxBytes,
                                         double quality, bool allowsPassThrough) {
  const auto source = codec.open(bytes);
  if (!source || source->imageCount() == 0) return std::nullopt;
  const auto size = displayedSize(*source);
  if (!size) return std::nullopt;
  const auto [width, height] = *size;
  const std::int64_t longestSide = std::max(width, height);
  if (longestSide <= 0) return std::nullopt;

  const auto byteCount = static_cast<std::int64_t>(bytes.size());
  if (allowsPassThrough) {
    if (auto mime = source->mimeType()) {
      const bool fitsSide = !maxPixelSize || *maxPixelSize >= longestSide;
      const bool fitsBudget = !maxBytes || byteCount <= *maxBytes;
      if (fitsSide && fitsBudget) return DownscaledImage{qv::Bytes(bytes), width, height, std::move(*mime)};
    }
  }

  // Images are never enlarged.
  std::int64_t side = std::min(maxPixelSize.value_or(longestSide), longestSide);
  if (side < smallestSide) return std::nullopt;
  double currentQuality = quality;
  std::unique_ptr<ScaledImage> scaled;
  while (true) {
    if (!scaled) scaled = source->thumbnail(side);
    if (!scaled) return std::nullopt;
    auto jpeg = scaled->encodeJpeg(currentQuality);
    if (!jpeg) return std::nullopt;
    if (!maxBytes || static_cast<std::int64_t>(jpeg->size()) <= *maxBytes)
      return DownscaledImage{std::move(*jpeg), scaled->width(), scaled->height(), "image/jpeg"};
    if (currentQuality > lowestQuality) {
      currentQuality -= qualityStep;
      continue;
    }
    // side is at least 16 here, so three times it cannot overflow.
    if (side * 3 < 64) return std::nullopt;
    side = side * 3 / 4;
    scaled.reset();
  }
}

}  // namespace ImageDownscaler
}  // namespace qv::domain
