// The image codec on libvips: JPEG, PNG, GIF, HEIF and WebP only, since the bytes come from outside.
#pragma once

#include "domain/ImageCodec.h"

namespace qv::platform {

class VipsImageCodec final : public qv::domain::ImageCodec {
 public:
  // Starts libvips once per process with every other loader blocked.
  VipsImageCodec();

  // False when libvips could not start; every image then fails to open.
  bool isAvailable() const { return available_; }

  std::unique_ptr<qv::domain::ImageSource> open(std::span<const std::uint8_t> bytes) const override;

 private:
  bool available_ = false;
};

}  // namespace qv::platform
