// Takes a picture of the whole X screen into a PNG file and, for each window rectangle given, measures
// the largest area of it that is uniformly black: what an X server shows where a window was never
// painted. Exits 1 when one is larger than the allowed share of its window, 2 on a usage or screen error.
//
//   screen_check <picture.png> <largest black share, 0..1> [<width>x<height>+<x>+<y> ...]
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QRegularExpression>
#include <QScreen>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

bool black(QRgb pixel) { return qRed(pixel) <= 4 && qGreen(pixel) <= 4 && qBlue(pixel) <= 4; }

// The largest axis-aligned rectangle of black pixels inside `area`, in pixels: for each row, the heights
// of the black columns ending there form a histogram whose largest rectangle a stack finds.
long long largestBlackArea(const QImage& image, const QRect& area) {
  const int width = area.width();
  std::vector<int> heights(static_cast<std::size_t>(width) + 1, 0);
  long long largest = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < width; ++x) {
      auto& height = heights[static_cast<std::size_t>(x)];
      height = black(row[area.left() + x]) ? height + 1 : 0;
    }
    std::vector<int> stack;
    for (int x = 0; x <= width; ++x) {
      const int height = heights[static_cast<std::size_t>(x)];
      while (!stack.empty() && heights[static_cast<std::size_t>(stack.back())] >= height) {
        const int top = heights[static_cast<std::size_t>(stack.back())];
        stack.pop_back();
        const int left = stack.empty() ? 0 : stack.back() + 1;
        largest = std::max(largest, static_cast<long long>(top) * (x - left));
      }
      stack.push_back(x);
    }
  }
  return largest;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: screen_check <picture.png> <largest black share> [WxH+X+Y ...]\n");
    return 2;
  }
  QGuiApplication application(argc, argv);
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) {
    std::fprintf(stderr, "screen_check: no screen\n");
    return 2;
  }
  const QImage shot = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
  if (shot.isNull() || !shot.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "screen_check: the picture was not taken or not saved\n");
    return 2;
  }
  const double allowed = std::atof(argv[2]);
  const QRegularExpression geometry(R"(^(\d+)x(\d+)\+(-?\d+)\+(-?\d+)$)");
  int status = 0;
  for (int index = 3; index < argc; ++index) {
    const auto match = geometry.match(QString::fromLocal8Bit(argv[index]));
    if (!match.hasMatch()) {
      std::fprintf(stderr, "screen_check: not a geometry: %s\n", argv[index]);
      return 2;
    }
    const QRect window(match.captured(3).toInt(), match.captured(4).toInt(), match.captured(1).toInt(),
                       match.captured(2).toInt());
    const QRect area = window.intersected(shot.rect());
    if (area.isEmpty()) continue;
    const long long largest = largestBlackArea(shot, area);
    const double share = static_cast<double>(largest) / (static_cast<double>(area.width()) * area.height());
    const bool tooLarge = share > allowed;
    std::printf("%s: largest uniformly black area %lld pixels, %.1f%% of the window%s\n", argv[index], largest,
                share * 100, tooLarge ? " (too large)" : "");
    if (tooLarge) status = 1;
  }
  return status;
}
