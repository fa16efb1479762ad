// What image downscaling needs of an image library: open bytes, read the first image's properties,
// name its format, make an oriented scaled copy and encode that as JPEG.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/Bytes.h"

namespace qv::domain {

// A decoded copy, already turned to its displayed orientation.
class ScaledImage {
 public:
  virtual ~ScaledImage() = default;
  virtual std::int64_t width() const = 0;
  virtual std::int64_t height() const = 0;
  // Quality is a fraction between 0 and 1; none when encoding fails.
  virtual std::optional<qv::Bytes> encodeJpeg(double quality) const = 0;
};

class ImageSource {
 public:
  struct Properties {
    std::optional<std::int64_t> pixelWidth;
    std::optional<std::int64_t> pixelHeight;
    // The EXIF orientation, 1 to 8.
    std::optional<std::int64_t> orientation;
  };

  virtual ~ImageSource() = default;
  virtual std::size_t imageCount() const = 0;
  // Of the first image; none when they cannot be read.
  virtual std::optional<Properties> properties() const = 0;
  // The MIME type of the format, such as "image/png".
  virtual std::optional<std::string> mimeType() const = 0;
  // The first image, oriented for display, its longer side at most `maxPixelSize`.
  virtual std::unique_ptr<ScaledImage> thumbnail(std::int64_t maxPixelSize) const = 0;
};

class ImageCodec {
 public:
  virtual ~ImageCodec() = default;
  // None for bytes that are not a readable image of an allowed kind.
  virtual std::unique_ptr<ImageSource> open(std::span<const std::uint8_t> bytes) const = 0;
};

}  // namespace qv::domain
