// Transcript images: recognising them by name and fitting them into a pixel size and byte budget.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/Bytes.h"
#include "domain/ImageCodec.h"

namespace qv::domain {

struct DownscaledImage {
  qv::Bytes data;
  // As the image is displayed.
  std::int64_t pixelWidth = 0;
  std::int64_t pixelHeight = 0;
  std::string mediaType;

  friend bool operator==(const DownscaledImage&, const DownscaledImage&) = default;
};

namespace ImageFileKind {

// "png", "jpg", "jpeg", "gif", "heic", "webp".
const std::set<std::string, std::less<>>& imageExtensions();
// Only the last extension counts, in any letter case.
bool isImage(std::string_view fileName);

}  // namespace ImageFileKind

namespace ImageDownscaler {

// Width and height as displayed: quarter-turn orientations swap them.
std::optional<std::pair<std::int64_t, std::int64_t>> pixelSize(const ImageCodec& codec,
                                                               std::span<const std::uint8_t> bytes);
std::optional<std::string> mediaType(const ImageCodec& codec, std::span<const std::uint8_t> bytes);

// The image as it is when it fits and may pass unchanged, otherwise a JPEG whose quality and then
// size step down until it fits the budget; none when nothing of at least 16 pixels does.
std::optional<DownscaledImage> downscale(const ImageCodec& codec, std::span<const std::uint8_t> bytes,
                                         std::optional<std::int64_t> maxPixelSize, std::optional<std::int64_t> maxBytes,
                                         double quality, bool allowsPassThrough);

}  // namespace ImageDownscaler

}  // namespace qv::domain
