// libvips behind the image codec interface: header reads, oriented thumbnails and JPEG encoding.
#include "platform/image/VipsImageCodec.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <type_traits>
#include <string_view>
#include <vector>

#include <dlfcn.h>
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

// libvips and the sixty libraries it pulls in take longer to load than the rest of the agent together,
// and most runs never open an image: the library is loaded at the first image, not with the program.
struct VipsLibrary {
  decltype(&::vips_version) version = nullptr;
  decltype(&::vips_init) init = nullptr;
  decltype(&::vips_block_untrusted_set) blockUntrusted = nullptr;
  decltype(&::vips_operation_block_set) blockOperation = nullptr;
  decltype(&::vips_cache_set_max) cacheSetMax = nullptr;
  decltype(&::vips_error_clear) errorClear = nullptr;
  decltype(&::vips_image_get_width) width = nullptr;
  decltype(&::vips_image_get_height) height = nullptr;
  decltype(&::vips_image_get_n_pages) pages = nullptr;
  decltype(&::vips_image_get_typeof) typeOf = nullptr;
  decltype(&::vips_image_get_int) getInt = nullptr;
  decltype(&::vips_image_get_string) getString = nullptr;
  decltype(&::vips_jpegsave_buffer) jpegSaveBuffer = nullptr;
  decltype(&::vips_thumbnail_buffer) thumbnailBuffer = nullptr;
  decltype(&::vips_image_copy_memory) copyMemory = nullptr;
  decltype(&::vips_foreign_find_load_buffer) findLoadBuffer = nullptr;
  decltype(&::vips_image_new_from_buffer) newFromBuffer = nullptr;
  decltype(&::g_object_unref) unref = nullptr;
  decltype(&::g_free) free = nullptr;
};

// The library of the interface this file was compiled against, by its ABI name.
constexpr int vipsABI = VIPS_LIBRARY_CURRENT - VIPS_LIBRARY_AGE;

std::optional<VipsLibrary> loadVips() {
  const std::string name = "libvips.so." + std::to_string(vipsABI);
  // Never closed: libvips keeps threads and type registrations for the life of the process.
  void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle) return std::nullopt;
  VipsLibrary library;
  bool complete = true;
  auto bind = [&](auto& function, const char* symbol) {
    function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(handle, symbol));
    if (!function) complete = false;
  };
  bind(library.version, "vips_version");
  bind(library.init, "vips_init");
  bind(library.blockUntrusted, "vips_block_untrusted_set");
  bind(library.blockOperation, "vips_operation_block_set");
  bind(library.cacheSetMax, "vips_cache_set_max");
  bind(library.errorClear, "vips_error_clear");
  bind(library.width, "vips_image_get_width");
  bind(library.height, "vips_image_get_height");
  bind(library.pages, "vips_image_get_n_pages");
  bind(library.typeOf, "vips_image_get_typeof");
  bind(library.getInt, "vips_image_get_int");
  bind(library.getString, "vips_image_get_string");
  bind(library.jpegSaveBuffer, "vips_jpegsave_buffer");
  bind(library.thumbnailBuffer, "vips_thumbnail_buffer");
  bind(library.copyMemory, "vips_image_copy_memory");
  bind(library.findLoadBuffer, "vips_foreign_find_load_buffer");
  bind(library.newFromBuffer, "vips_image_new_from_buffer");
  bind(library.unref, "g_object_unref");
  bind(library.free, "g_free");
  if (!complete) return std::nullopt;
  // The ABI check VIPS_INIT makes, without its warnings.
  if (library.version(3) - library.version(5) != vipsABI) return std::nullopt;
  return library;
}

// Starts libvips once per process with every other loader blocked; nothing when it cannot start.
const VipsLibrary* startVips() {
  static const std::optional<VipsLibrary> started = []() -> std::optional<VipsLibrary> {
    auto library = loadVips();
    if (!library || library->init("quorvantel-agent") != 0) return std::nullopt;
    library->blockUntrusted(TRUE);
    library->blockOperation("VipsForeignLoad", TRUE);
    for (const auto& loader : allowedLoaders) library->blockOperation(std::string(loader.className).c_str(), FALSE);
    // Buffers are passed without copying; a cached result could belong to other bytes at the same address.
    library->cacheSetMax(0);
    return library;
  }();
  return started ? &*started : nullptr;
}

// Only reached once the codec started the library: every image object comes from it.
const VipsLibrary& vips() { return *startVips(); }

// Finding a loader ignores the blocks (only loading honours them), so the choice is checked here too.
const AllowedLoader* allowedLoader(std::string_view loaderClass) {
  for (const auto& loader : allowedLoaders)
    if (loaderClass.starts_with(loader.className)) return &loader;
  return nullptr;
}

struct ImageReleaser {
  void operator()(VipsImage* image) const { vips().unref(image); }
};
using ImageHandle = std::unique_ptr<VipsImage, ImageReleaser>;

class VipsScaledImage final : public qv::domain::ScaledImage {
 public:
  explicit VipsScaledImage(ImageHandle image) : image_(std::move(image)) {}

  std::int64_t width() const override { return vips().width(image_.get()); }
  std::int64_t height() const override { return vips().height(image_.get()); }

  std::optional<qv::Bytes> encodeJpeg(double quality) const override {
    const int level = std::clamp(static_cast<int>(std::lround(quality * 100)), 1, 100);
    void* buffer = nullptr;
    std::size_t length = 0;
    // Metadata is stripped: the copy is for showing, and EXIF may carry where a photo was taken.
    if (vips().jpegSaveBuffer(image_.get(), &buffer, &length, "Q", level, "strip", TRUE, nullptr) != 0) {
      vips().errorClear();
      return std::nullopt;
    }
    qv::Bytes bytes(std::span(static_cast<const std::uint8_t*>(buffer), length));
    vips().free(buffer);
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
    return static_cast<std::size_t>(std::max(1, vips().pages(header_.get())));
  }

  std::optional<Properties> properties() const override {
    Properties properties;
    properties.pixelWidth = vips().width(header_.get());
    properties.pixelHeight = vips().height(header_.get());
    int orientation = 0;
    if (vips().typeOf(header_.get(), VIPS_META_ORIENTATION) != 0 &&
        vips().getInt(header_.get(), VIPS_META_ORIENTATION, &orientation) == 0)
      properties.orientation = orientation;
    return properties;
  }

  std::optional<std::string> mimeType() const override {
    const AllowedLoader* loader = allowedLoader(loader_);
    if (!loader) return std::nullopt;
    // The HEIF loader reads AVIF too.
    const char* compression = nullptr;
    if (loader->className == "VipsForeignLoadHeif" && vips().typeOf(header_.get(), "heif-compression") != 0 &&
        vips().getString(header_.get(), "heif-compression", &compression) == 0 && compression &&
        std::string_view(compression) == "av1")
      return "image/avif";
    return std::string(loader->mimeType);
  }

  std::unique_ptr<qv::domain::ScaledImage> thumbnail(std::int64_t maxPixelSize) const override {
    if (maxPixelSize < 1 || maxPixelSize > VIPS_MAX_COORD) return nullptr;
    const int side = static_cast<int>(maxPixelSize);
    VipsImage* out = nullptr;
    // Turned to the displayed orientation, never enlarged.
    if (vips().thumbnailBuffer(const_cast<std::uint8_t*>(bytes_.data()), bytes_.size(), &out, side, "height", side,
                              "size", VIPS_SIZE_DOWN, nullptr) != 0) {
      vips().errorClear();
      return nullptr;
    }
    ImageHandle lazy(out);
    // The thumbnail reads its source sequentially and could be computed only once; it is encoded at
    // several qualities, so it is rendered into memory first.
    VipsImage* rendered = vips().copyMemory(lazy.get());
    if (!rendered) {
      vips().errorClear();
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

VipsImageCodec::VipsImageCodec() : available_(startVips() != nullptr) {}

std::unique_ptr<qv::domain::ImageSource> VipsImageCodec::open(std::span<const std::uint8_t> bytes) const {
  if (!available_ || bytes.empty()) return nullptr;
  std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
  const char* loader = vips().findLoadBuffer(copy.data(), copy.size());
  if (!loader || !allowedLoader(loader)) {
    vips().errorClear();
    return nullptr;
  }
  std::string loaderName(loader);
  VipsImage* header = vips().newFromBuffer(copy.data(), copy.size(), "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
  if (!header) {
    vips().errorClear();
    return nullptr;
  }
  return std::make_unique<VipsImageSource>(std::move(copy), std::move(loaderName), ImageHandle(header));
}

}  // namespace qv::platform
