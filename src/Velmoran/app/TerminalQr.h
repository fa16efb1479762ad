// A QR code of a text as a module matrix, and its drawing with half-block characters for a terminal.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::app {

struct QrMatrix {
  // Modules per side; `dark` holds size × size values, row by row.
  int size = 0;
  std::vector<bool> dark;

  bool isDark(int row, int column) const {
    if (row < 0 || column < 0 || row >= size || column >= size) return false;
    return dark[static_cast<std::size_t>(row * size + column)];
  }
};

// How much of a code may be damaged and still read back: about 7 % (low) or 15 % (medium).
enum class QrCorrection { low, medium };

// The smallest version that holds the text at the error-correction level; none when it does not fit in
// any version.
std::optional<QrMatrix> qrMatrix(std::string_view text, QrCorrection correction = QrCorrection::low);

// Two module rows per line, each character's upper and lower half coloured explicitly (dark on light)
// with a quiet zone of `margin` modules, so it scans on dark and light terminals alike.
std::string terminalDrawing(const QrMatrix& matrix, int margin = 2);

// A portable bitmap ("P1") of the matrix with its quiet zone, `scale` pixels per module.
std::string portableBitmap(const QrMatrix& matrix, int margin = 4, int scale = 4);

}  // namespace qv::app
