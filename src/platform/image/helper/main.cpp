// The image helper: decodes one request's image with libvips in a process of its own, under limits,
// answers on standard output and exits. Exit status 0 means an answer was written, whatever it says.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gmodule.h>
#include <vips/vips.h>

#include "platform/image/ImageHelperProtocol.h"
#include "platform/image/VipsImageCodec.h"
#include "platform/posix/SystemCalls.h"

namespace {

namespace posix = qv::platform::posix;
namespace protocol = qv::platform::ImageHelperProtocol;
using qv::platform::ImageHelperAnswer;

// Beside the agent's wall-clock limit: CPU seconds across libvips' threads, and no core file that
// would keep the untrusted bytes on disk.
void limitItself() {
  const rlimit cpu{60, 60};
  (void)::setrlimit(RLIMIT_CPU, &cpu);
  const rlimit core{0, 0};
  (void)::setrlimit(RLIMIT_CORE, &core);
}

// libvips loads every module of its folder as it starts, ImageMagick's, poppler's and openslide's among
// them, although the codec blocks all their loaders: that took a third of a run, and mapped far more
// parsers than an allowed kind needs into the process that reads untrusted bytes. Given a prefix with
// no modules it loads none; the HEIF module, the one an allowed kind needs, is then loaded by its path,
// before the codec sets its blocks.
void startLibvips() {
  ::setenv("VIPSHOME", "/nonexistent", 1);
  if (VIPS_INIT("quorvantel-image-helper") != 0) return;
  const std::string heif = std::string(QV_VIPS_LIBDIR) + "/vips-modules-" + std::to_string(VIPS_MAJOR_VERSION) + "." +
                           std::to_string(VIPS_MINOR_VERSION) + "/vips-heif.so";
  // Kept for the life of the process; without it HEIF is one more kind that is not read.
  (void)g_module_open(heif.c_str(), G_MODULE_BIND_LAZY);
}

// All of standard input, or none past the largest request.
std::optional<std::vector<std::uint8_t>> readRequest() {
  std::vector<std::uint8_t> frame;
  std::vector<std::uint8_t> block(1 << 20);
  while (true) {
    const auto got = posix::read(STDIN_FILENO, block);
    if (!got) {
      if (got.error().code == EINTR) continue;
      return std::nullopt;
    }
    if (*got == 0) return frame;
    if (*got > protocol::maximumRequestBytes - frame.size()) return std::nullopt;
    frame.insert(frame.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(*got));
  }
}

ImageHelperAnswer answerTo(const qv::platform::ImageHelperRequest& request) {
  ImageHelperAnswer answer;
  const qv::platform::VipsImageCodec codec;
  const auto source = codec.open(request.image);
  if (!source) return answer;
  const auto properties = source->properties();
  ImageHelperAnswer::Description description;
  description.imageCount = static_cast<std::int64_t>(source->imageCount());
  if (properties) {
    description.pixelWidth = properties->pixelWidth;
    description.pixelHeight = properties->pixelHeight;
    description.orientation = properties->orientation;
  }
  description.mimeType = source->mimeType();
  answer.description = std::move(description);
  if (!request.thumbnailSide) return answer;
  const auto scaled = source->thumbnail(*request.thumbnailSide);
  if (!scaled) return answer;
  ImageHelperAnswer::Thumbnail thumbnail{scaled->width(), scaled->height(), {}};
  std::size_t total = 0;
  for (const auto level : request.jpegLevels) {
    auto jpeg = scaled->encodeJpeg(static_cast<double>(level) / 100);
    // An encoding past the answer's bound is left out; the smaller ones after it may still fit.
    if (jpeg && jpeg->size() > protocol::maximumAnswerBytes - total) jpeg.reset();
    if (jpeg) total += jpeg->size();
    thumbnail.encodings.push_back({level, std::move(jpeg)});
  }
  answer.thumbnail = std::move(thumbnail);
  return answer;
}

}  // namespace

int main() {
  limitItself();
  startLibvips();
  const auto frame = readRequest();
  if (!frame) return 2;
  const auto request = protocol::decodeRequest(*frame);
  if (!request) return 2;
  auto answer = answerTo(*request);
  auto encoded = protocol::encode(answer);
  // A thumbnail outside the bounds is none; a description outside them (a width past them, an unknown
  // media type) is no readable image.
  if (!encoded) {
    answer.thumbnail.reset();
    encoded = protocol::encode(answer);
  }
  if (!encoded) encoded = protocol::encode(ImageHelperAnswer{});
  if (!encoded || !posix::writeAll(STDOUT_FILENO, encoded->span())) return 1;
  return 0;
}
