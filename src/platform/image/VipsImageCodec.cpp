// libvips behind the image codec interface: header reads, oriented thumbnails and JPEG encoding.
#include "platform/image/VipsImageCodec.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <string_view>
#include <vector>

#include <vips/vips.h>

namespace qv::platform {
namespace {

struct AllowedLoader {
  // The loader's base class; its buffer loader's class name begins with it.
  std::string_view className;
  std::string_view mimeType;
};

// The image kinds a transcript may show. Every other loader (PDF, SVG, TIFF, raw formats, ...) stays
// blocked: they parse far more than an image needs and the bytes are untrusted.
constexpr std::array<AllowedLoader, 5> allowedLoaders{{
    {"VipsForeignLoadJpeg", "image/jpeg"},
    {"VipsForeignLoadPng", "image/png"},
    {"VipsForeignLoadNsgif", "image/gif"},
    {"VipsForeignLoadHeif", "image/heic"},
    {"VipsForeignLoadWebp", "image/webp"},
}};

bool startVips() {
  static const bool started = [] {
    if (VIPS_INIT("quorvantel-agent") != 0) return false;
    vips_block_untrusted_set(TRUE);
    vips_operation_block_set("VipsForeignLoad", TRUE);
    for (const auto& loader : allowedLoaders) vips_operation_block_set(std::string(loader.className).c_str(), FALSE);
    // Buffers are passed without copying; a cached result could belong to other bytes at the same address.
    vips_cache_set_max(0);
    return true;
  }();
  return started;
}

// Finding a loader ignores the blocks (only loading honours them), so the choice is checked here too.
const AllowedLoader* allowedLoader(std::string_view loaderClass) {
  for (const auto& loader : allowedLoaders)
    if (loaderClass.starts_with(loader.className)) return &loader;
  return nullptr;
}

struct ImageReleaser {
  void operator()(VipsImage* image) const { g_object_unref(image); }
};
using ImageHandle = std::unique_ptr<VipsImage, ImageReleaser>;

class VipsScaledImage final : public qv::domain::ScaledImage {
 public:
  explicit VipsScaledImage(ImageHandle image) : image_(std::move(image)) {}

  std::int64_t width() const override { return vips_image_get_width(image_.get()); }
  std::int64_t height() const override { return vips_image_get_height(image_.get()); }

  std::optional<qv::Bytes> encodeJpeg(double quality) const override {
    const int level = std::clamp(static_cast<int>(std::lround(quality * 100)), 1, 100);
    void* buffer = nullptr;
    std::size_t length = 0;
    // Metadata is stripped: the copy is for showing, and EXIF may carry where a photo was taken.
    if (vips_jpegsave_buffer(image_.get(), &buffer, &length, "Q", level, "strip", TRUE, nullptr) != 0) {
      vips_error_clear();
      return std::nullopt;
    }
    qv::Bytes bytes(std::span(static_cast<const std::uint8_t*>(buffer), length));
    g_free(buffer);
    return bytes;
  }

 private:
  ImageHandle image_;
};

class VipsImageSource final : public qv::domain::ImageSource {
 public:
  VipsImageSource(std::vector<std::uint8_t> bytes, std::string loader, ImageHandle header)
      : bytes_(std::move(bytes)), loader_(std::move(loader)), header_(std::move(header)) {}

  std::size_t imageCount() const override {
    return static_cast<std::size_t>(std::max(1, vips_image_get_n_pages(header_.get())));
  }

  std::optional<Properties> properties() const override {
    Properties properties;
    properties.pixelWidth = vips_image_get_width(header_.get());
    properties.pixelHeight = vips_image_get_height(header_.get());
    int orientation = 0;
    if (vips_image_get_typeof(header_.get(), VIPS_META_ORIENTATION) != 0 &&
        vips_image_get_int(header_.get(), VIPS_META_ORIENTATION, &orientation) == 0)
      properties.orientation = orientation;
    return properties;
  }

  std::optional<std::string> mimeType() const override {
    const AllowedLoader* loader = allowedLoader(loader_);
    if (!loader) return std::nullopt;
    // The HEIF loader reads AVIF too.
    const char* compression = nullptr;
    if (loader->className == "VipsForeignLoadHeif" && vips_image_get_typeof(header_.get(), "heif-compression") != 0 &&
        vips_image_get_string(header_.get(), "heif-compression", &compression) == 0 && compression &&
        std::string_view(compression) == "av1")
      return "image/avif";
    return std::string(loader->mimeType);
  }

  std::unique_ptr<qv::domain::ScaledImage> thumbnail(std::int64_t maxPixelSize) const override {
    if (maxPixelSize < 1 || maxPixelSize > VIPS_MAX_COORD) return nullptr;
    const int side = static_cast<int>(maxPixelSize);
    VipsImage* out = nullptr;
    // Turned to the displayed orientation, never enlarged.
    if (vips_thumbnail_buffer(const_cast<std::uint8_t*>(bytes_.data()), bytes_.size(), &out, side, "height", side,
                              "size", VIPS_SIZE_DOWN, nullptr) != 0) {
      vips_error_clear();
      return nullptr;
    }
    ImageHandle lazy(out);
    // The thumbnail reads its source sequentially and could be computed only once; it is encoded at
    // several qualities, so it is rendered into memory first.
    VipsImage* rendered = vips_image_copy_memory(lazy.get());
    if (!rendered) {
      vips_error_clear();
      return nullptr;
    }
    return std::make_unique<VipsScaledImage>(ImageHandle(rendered));
  }

 private:
  // libvips reads from this storage lazily, so the source owns it.
  std::vector<std::uint8_t> bytes_;
  std::string loader_;
  ImageHandle header_;
};

}  // namespace

VipsImageCodec::VipsImageCodec() : available_(startVips()) {}

std::unique_ptr<qv::domain::ImageSource> VipsImageCodec::open(std::span<const std::uint8_t> bytes) const {
  if (!available_ || bytes.empty()) return nullptr;
  std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
  const char* loader = vips_foreign_find_load_buffer(copy.data(), copy.size());
  if (!loader || !allowedLoader(loader)) {
    vips_error_clear();
    return nullptr;
  }
  std::string loaderName(loader);
  VipsImage* header = vips_image_new_from_buffer(copy.data(), copy.size(), "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
  if (!header) {
    vips_error_clear();
    return nullptr;
  }
  return std::make_unique<VipsImageSource>(std::move(copy), std::move(loaderName), ImageHandle(header));
}

}  // namespace qv::platform
