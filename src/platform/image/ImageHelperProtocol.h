// The one exchange between the agent and its image helper: a framed request on the helper's standard
// input, a framed answer on its standard output. Every length and count is checked against its bound
// before anything is allocated for it, on both sides.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/Bytes.h"

namespace qv::platform {

// A view: a request made by the agent sees the bytes it was asked about, a decoded one the frame it
// came in, so an image of up to 96 MiB is never copied on either side.
struct ImageHelperRequest {
  std::span<const std::uint8_t> image;
  // Also asks for the first image oriented for display, its longer side at most this, encoded as JPEG
  // at each of `jpegLevels` (1 to 100, as a percentage).
  std::optional<std::int64_t> thumbnailSide;
  std::vector<std::int64_t> jpegLevels;
};

struct ImageHelperAnswer {
  struct Description {
    std::int64_t imageCount = 0;
    std::optional<std::int64_t> pixelWidth;
    std::optional<std::int64_t> pixelHeight;
    std::optional<std::int64_t> orientation;
    std::optional<std::string> mimeType;
    friend bool operator==(const Description&, const Description&) = default;
  };
  struct Encoding {
    std::int64_t level = 0;
    // None when this level could not be encoded.
    std::optional<qv::Bytes> jpeg;
    friend bool operator==(const Encoding&, const Encoding&) = default;
  };
  struct Thumbnail {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::vector<Encoding> encodings;
    friend bool operator==(const Thumbnail&, const Thumbnail&) = default;
  };

  // None: the bytes are not a readable image of an allowed kind.
  std::optional<Description> description;
  // None when none was asked for or it could not be made.
  std::optional<Thumbnail> thumbnail;

  friend bool operator==(const ImageHelperAnswer&, const ImageHelperAnswer&) = default;
};

namespace ImageHelperProtocol {

// As much as a session may hold of one image.
inline constexpr std::size_t maximumImageBytes = 96 * 1024 * 1024;
// A request is its image and a few dozen bytes around it.
inline constexpr std::size_t maximumRequestBytes = maximumImageBytes + 64;
// All the encodings of one answer together.
inline constexpr std::size_t maximumAnswerBytes = 96 * 1024 * 1024;
// The encodings and the few hundred bytes of fields around them.
inline constexpr std::size_t maximumAnswerFrameBytes = maximumAnswerBytes + 4096;
inline constexpr std::size_t maximumJpegLevels = 8;
// The largest width, height or thumbnail side either side accepts.
inline constexpr std::int64_t maximumSide = 10'000'000;
inline constexpr std::int64_t maximumImageCount = 1'000'000;
inline constexpr std::size_t maximumMimeTypeBytes = 64;

// None when a field is out of its bounds.
std::optional<qv::Bytes> encode(const ImageHelperRequest& request);
std::optional<qv::Bytes> encode(const ImageHelperAnswer& answer);

// None for anything but exactly one well-formed frame within the bounds. A request's image lies in
// `frame`, which must outlive it.
std::optional<ImageHelperRequest> decodeRequest(std::span<const std::uint8_t> frame);
std::optional<ImageHelperAnswer> decodeAnswer(std::span<const std::uint8_t> frame);

}  // namespace ImageHelperProtocol

}  // namespace qv::platform
