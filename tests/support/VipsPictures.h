// Pictures encoded by libvips itself for the image tests, so that nothing binary is kept in the
// repository: a gradient (or noise, which compresses badly) in three bands, in any format libvips
// writes, with an EXIF orientation when one is given.
#pragma once

#include <gtest/gtest.h>

#include <vips/vips.h>

#include "core/Bytes.h"

namespace qv::test {

inline qv::Bytes vipsPicture(int width, int height, const char* suffix, int orientation = 0, bool noisy = false) {
  VipsImage* base = nullptr;
  if (noisy)
    vips_gaussnoise(&base, width, height, "sigma", 80.0, "mean", 128.0, nullptr);
  else
    vips_xyz(&base, width, height, nullptr);
  VipsImage* bands = nullptr;
  VipsImage* inputs[] = {base, base, base};
  vips_bandjoin(inputs, &bands, 3, nullptr);
  VipsImage* image = nullptr;
  vips_cast_uchar(bands, &image, nullptr);
  g_object_unref(bands);
  g_object_unref(base);
  if (orientation) vips_image_set_int(image, VIPS_META_ORIENTATION, orientation);
  void* buffer = nullptr;
  std::size_t length = 0;
  EXPECT_EQ(vips_image_write_to_buffer(image, suffix, &buffer, &length, nullptr), 0) << vips_error_buffer();
  g_object_unref(image);
  qv::Bytes bytes(std::span(static_cast<const std::uint8_t*>(buffer), length));
  g_free(buffer);
  return bytes;
}

}  // namespace qv::test
