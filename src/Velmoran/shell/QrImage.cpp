// QR images from libqrencode's module matrix.
#include "Velmoran/shell/QrImage.h"

#include "Velmoran/app/TerminalQr.h"

namespace qv::app {

std::optional<QImage> qrImage(std::string_view text, int side) {
  auto matrix = qrMatrix(text, QrCorrection::medium);
  if (!matrix) return std::nullopt;
  constexpr int quietZone = 4;
  const int modules = matrix->size + 2 * quietZone;
  // Scaling by a fraction would make modules of unequal width: the largest whole scale that stays within
  // the side, and at least 2 pixels a module, which a large version needs beyond it.
  const int scale = std::max(2, side / modules);
  const int pixels = modules * scale;
  QImage image(pixels, pixels, QImage::Format_Grayscale8);
  if (image.isNull()) return std::nullopt;
  for (int y = 0; y < pixels; ++y) {
    auto* line = image.scanLine(y);
    for (int x = 0; x < pixels; ++x) {
      line[x] = matrix->isDark(y / scale - quietZone, x / scale - quietZone) ? 0 : 255;
    }
  }
  return image;
}

}  // namespace qv::app
