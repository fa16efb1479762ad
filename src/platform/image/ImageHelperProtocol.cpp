// The image helper's frames: a four-byte mark and a version, then big-endian fields, each length
// before what it counts.
#include "platform/image/ImageHelperProtocol.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace qv::platform::ImageHelperProtocol {
namespace {

constexpr std::array<std::uint8_t, 4> requestMark{'Q', 'V', 'I', 'R'};
constexpr std::array<std::uint8_t, 4> answerMark{'Q', 'V', 'I', 'A'};
constexpr std::uint8_t version = 1;

enum DescriptionField : std::uint8_t {
  hasWidth = 1,
  hasHeight = 2,
  hasOrientation = 4,
  hasMimeType = 8,
};

bool isSide(std::int64_t value) { return value >= 1 && value <= maximumSide; }
bool isLevel(std::int64_t value) { return value >= 1 && value <= 100; }
bool isOrientation(std::int64_t value) { return value >= 1 && value <= 8; }

// A media type's characters only, so nothing the helper says can carry markup or control bytes.
bool isMimeType(std::string_view text) {
  if (text.empty() || text.size() > maximumMimeTypeBytes) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '+' || c == '-' || c == '.';
  });
}

class Writer {
 public:
  explicit Writer(const std::array<std::uint8_t, 4>& mark, std::size_t expected = 64) {
    bytes_.data.reserve(expected);
    bytes_.data.assign(mark.begin(), mark.end());
    bytes_.data.push_back(version);
  }
  void byte(std::uint8_t value) { bytes_.data.push_back(value); }
  void number(std::int64_t value) { putBigEndian(bytes_, static_cast<std::uint32_t>(value)); }
  void block(std::span<const std::uint8_t> bytes) {
    number(static_cast<std::int64_t>(bytes.size()));
    bytes_.data.insert(bytes_.data.end(), bytes.begin(), bytes.end());
  }
  qv::Bytes take() { return std::move(bytes_); }

 private:
  qv::Bytes bytes_;
};

// Reads fields in order; once one is missing every later read fails too.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> frame) : frame_(frame) {}

  bool mark(const std::array<std::uint8_t, 4>& expected) {
    if (!has(expected.size() + 1) || !std::equal(expected.begin(), expected.end(), frame_.begin())) return fail();
    offset_ = expected.size();
    return byte() == version;
  }
  std::optional<std::uint8_t> byte() {
    if (!has(1)) return fail(), std::nullopt;
    return frame_[offset_++];
  }
  std::optional<bool> flag() {
    const auto value = byte();
    if (!value || *value > 1) return fail(), std::nullopt;
    return *value == 1;
  }
  std::optional<std::int64_t> number() {
    if (!has(4)) return fail(), std::nullopt;
    const auto value = getBigEndian<std::uint32_t>(frame_, offset_);
    offset_ += 4;
    return value;
  }
  // A length no larger than `limit` and the bytes it counts, checked against what is left first.
  std::optional<std::span<const std::uint8_t>> block(std::size_t limit) {
    const auto length = number();
    if (!length || static_cast<std::size_t>(*length) > limit || !has(static_cast<std::size_t>(*length)))
      return fail(), std::nullopt;
    const auto bytes = frame_.subspan(offset_, static_cast<std::size_t>(*length));
    offset_ += bytes.size();
    return bytes;
  }
  bool atEnd() const { return !failed_ && offset_ == frame_.size(); }

 private:
  bool has(std::size_t count) const { return !failed_ && frame_.size() - offset_ >= count; }
  bool fail() {
    failed_ = true;
    return false;
  }

  std::span<const std::uint8_t> frame_;
  std::size_t offset_ = 0;
  bool failed_ = false;
};

bool fits(const ImageHelperAnswer::Description& description) {
  if (description.imageCount < 1 || description.imageCount > maximumImageCount) return false;
  if (description.pixelWidth && !isSide(*description.pixelWidth)) return false;
  if (description.pixelHeight && !isSide(*description.pixelHeight)) return false;
  if (description.orientation && !isOrientation(*description.orientation)) return false;
  return !description.mimeType || isMimeType(*description.mimeType);
}

bool fits(const ImageHelperAnswer::Thumbnail& thumbnail) {
  if (!isSide(thumbnail.width) || !isSide(thumbnail.height) || thumbnail.encodings.size() > maximumJpegLevels)
    return false;
  std::size_t total = 0;
  for (const auto& encoding : thumbnail.encodings) {
    if (!isLevel(encoding.level)) return false;
    if (!encoding.jpeg) continue;
    if (encoding.jpeg->size() > maximumAnswerBytes - total) return false;
    total += encoding.jpeg->size();
  }
  return true;
}

}  // namespace

std::optional<qv::Bytes> encode(const ImageHelperRequest& request) {
  if (request.image.size() > maximumImageBytes || request.jpegLevels.size() > maximumJpegLevels) return std::nullopt;
  if (request.thumbnailSide && !isSide(*request.thumbnailSide)) return std::nullopt;
  if (!std::all_of(request.jpegLevels.begin(), request.jpegLevels.end(), isLevel)) return std::nullopt;
  Writer out(requestMark, request.image.size() + 64);
  out.byte(request.thumbnailSide ? 1 : 0);
  out.number(request.thumbnailSide.value_or(0));
  out.byte(static_cast<std::uint8_t>(request.jpegLevels.size()));
  for (const auto level : request.jpegLevels) out.byte(static_cast<std::uint8_t>(level));
  out.block(request.image);
  return out.take();
}

std::optional<qv::Bytes> encode(const ImageHelperAnswer& answer) {
  if (answer.description && !fits(*answer.description)) return std::nullopt;
  if (answer.thumbnail && !fits(*answer.thumbnail)) return std::nullopt;
  Writer out(answerMark);
  out.byte(answer.description ? 1 : 0);
  if (const auto& description = answer.description) {
    out.number(description->imageCount);
    out.byte(static_cast<std::uint8_t>((description->pixelWidth ? hasWidth : 0) |
                                       (description->pixelHeight ? hasHeight : 0) |
                                       (description->orientation ? hasOrientation : 0) |
                                       (description->mimeType ? hasMimeType : 0)));
    if (description->pixelWidth) out.number(*description->pixelWidth);
    if (description->pixelHeight) out.number(*description->pixelHeight);
    if (description->orientation) out.byte(static_cast<std::uint8_t>(*description->orientation));
    if (description->mimeType) out.block(qv::Bytes::fromText(*description->mimeType));
  }
  out.byte(answer.thumbnail ? 1 : 0);
  if (const auto& thumbnail = answer.thumbnail) {
    out.number(thumbnail->width);
    out.number(thumbnail->height);
    out.byte(static_cast<std::uint8_t>(thumbnail->encodings.size()));
    for (const auto& encoding : thumbnail->encodings) {
      out.byte(static_cast<std::uint8_t>(encoding.level));
      out.byte(encoding.jpeg ? 1 : 0);
      if (encoding.jpeg) out.block(*encoding.jpeg);
    }
  }
  return out.take();
}

std::optional<ImageHelperRequest> decodeRequest(std::span<const std::uint8_t> frame) {
  if (frame.size() > maximumRequestBytes) return std::nullopt;
  Reader in(frame);
  if (!in.mark(requestMark)) return std::nullopt;
  ImageHelperRequest request;
  const auto wantsThumbnail = in.flag();
  const auto side = in.number();
  if (!wantsThumbnail || !side) return std::nullopt;
  if (*wantsThumbnail) {
    if (!isSide(*side)) return std::nullopt;
    request.thumbnailSide = *side;
  } else if (*side != 0) {
    return std::nullopt;
  }
  const auto levels = in.byte();
  if (!levels || *levels > maximumJpegLevels) return std::nullopt;
  for (std::uint8_t index = 0; index < *levels; ++index) {
    const auto level = in.byte();
    if (!level || !isLevel(*level)) return std::nullopt;
    request.jpegLevels.push_back(*level);
  }
  const auto image = in.block(maximumImageBytes);
  if (!image || !in.atEnd()) return std::nullopt;
  request.image = *image;
  return request;
}

std::optional<ImageHelperAnswer> decodeAnswer(std::span<const std::uint8_t> frame) {
  if (frame.size() > maximumAnswerFrameBytes) return std::nullopt;
  Reader in(frame);
  if (!in.mark(answerMark)) return std::nullopt;
  ImageHelperAnswer answer;
  const auto readable = in.flag();
  if (!readable) return std::nullopt;
  if (*readable) {
    ImageHelperAnswer::Description description;
    const auto count = in.number();
    const auto fields = in.byte();
    if (!count || !fields || (*fields & ~(hasWidth | hasHeight | hasOrientation | hasMimeType)) != 0) return std::nullopt;
    description.imageCount = *count;
    if (*fields & hasWidth) description.pixelWidth = in.number();
    if (*fields & hasHeight) description.pixelHeight = in.number();
    if (*fields & hasOrientation) description.orientation = in.byte();
    if (*fields & hasMimeType) {
      const auto text = in.block(maximumMimeTypeBytes);
      if (text) description.mimeType = std::string(text->begin(), text->end());
    }
    answer.description = std::move(description);
  }
  const auto hasThumbnail = in.flag();
  if (!hasThumbnail) return std::nullopt;
  if (*hasThumbnail) {
    ImageHelperAnswer::Thumbnail thumbnail;
    const auto width = in.number();
    const auto height = in.number();
    const auto count = in.byte();
    if (!width || !height || !count || *count > maximumJpegLevels) return std::nullopt;
    thumbnail.width = *width;
    thumbnail.height = *height;
    for (std::uint8_t index = 0; index < *count; ++index) {
      ImageHelperAnswer::Encoding encoding;
      const auto level = in.byte();
      const auto encoded = in.flag();
      if (!level || !encoded) return std::nullopt;
      encoding.level = *level;
      if (*encoded) {
        const auto jpeg = in.block(maximumAnswerBytes);
        if (!jpeg) return std::nullopt;
        encoding.jpeg = qv::Bytes(*jpeg);
      }
      thumbnail.encodings.push_back(std::move(encoding));
    }
    answer.thumbnail = std::move(thumbnail);
  }
  // A field read past the end fails the reader, so the end is reached only by a whole frame; the
  // values themselves are then held to the same bounds as an encoded answer.
  if (!in.atEnd()) return std::nullopt;
  if (answer.description && !fits(*answer.description)) return std::nullopt;
  if (answer.thumbnail && !fits(*answer.thumbnail)) return std::nullopt;
  return answer;
}

}  // namespace qv::platform::ImageHelperProtocol
