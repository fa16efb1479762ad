// QR codes through libqrencode.
#include "Velmoran/app/TerminalQr.h"

#include <qrencode.h>

#include <memory>
#include <string>

namespace qv::app {

std::optional<QrMatrix> qrMatrix(std::string_view text, QrCorrection correction) {
  const std::string copy(text);
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeData(static_cast<int>(copy.size()), reinterpret_cast<const unsigned char*>(copy.data()), 0,
                        correction == QrCorrection::medium ? QR_ECLEVEL_M : QR_ECLEVEL_L),
      &QRcode_free);
  if (!code) return std::nullopt;
  QrMatrix matrix;
  matrix.size = code->width;
  matrix.dark.reserve(static_cast<std::size_t>(code->width * code->width));
  for (int index = 0; index < code->width * code->width; ++index) matrix.dark.push_back((code->data[index] & 1) != 0);
  return matrix;
}

std::string terminalDrawing(const QrMatrix& matrix, int margin) {
  // Foreground is the upper module, background the lower one: black or bright white. A colour is
  // written only where it changes.
  static constexpr std::string_view upperHalf = "\u2580";
  std::string out;
  const int first = -margin;
  const int last = matrix.size + margin;
  for (int row = first; row < last; row += 2) {
    std::optional<bool> foreground;
    std::optional<bool> background;
    for (int column = first; column < last; ++column) {
      const bool top = matrix.isDark(row, column);
      const bool bottom = row + 1 < last && matrix.isDark(row + 1, column);
      if (foreground != top) out += top ? "\x1b[30m" : "\x1b[97m";
      if (background != bottom) out += bottom ? "\x1b[40m" : "\x1b[107m";
      foreground = top;
      background = bottom;
      out += upperHalf;
    }
    out += "\x1b[0m\n";
  }
  return out;
}

std::string portableBitmap(const QrMatrix& matrix, int margin, int scale) {
  const int side = (matrix.size + 2 * margin) * scale;
  std::string out = "P1\n" + std::to_string(side) + " " + std::to_string(side) + "\n";
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      out += matrix.isDark(y / scale - margin, x / scale - margin) ? '1' : '0';
      out += x + 1 < side ? ' ' : '\n';
    }
  }
  return out;
}

}  // namespace qv::app
