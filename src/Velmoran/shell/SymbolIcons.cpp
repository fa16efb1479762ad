// Symbol drawings.
#include "Velmoran/shell/SymbolIcons.h"

#include <QApplication>
#include <QFont>
#include <QPainter>
#include <QPalette>

namespace qv::app {

namespace ShellColor {
QColor green() { return QColor(40, 160, 70); }
QColor orange() { return QColor(230, 120, 20); }
QColor red() { return QColor(210, 45, 45); }
QColor secondary() { return QColor(120, 120, 120); }
QColor accent() { return QApplication::palette().color(QPalette::Highlight); }
}  // namespace ShellColor

namespace {

// The mark drawn on the disc, from the words of the symbol's name.
QString markOf(std::string_view name) {
  auto has = [name](std::string_view word) { return name.find(word) != std::string_view::npos; };
  if (has("exclamationmark")) return QStringLiteral("!");
  if (has("questionmark")) return QStringLiteral("?");
  if (has("checkmark")) return QStringLiteral("\u2713");
  if (has("xmark")) return QStringLiteral("\u00d7");
  if (has("hourglass") || has("clock")) return QStringLiteral("\u231b");
  if (has("iphone")) return QStringLiteral("\u25af");
  if (has("computer")) return QStringLiteral("\u25ad");
  if (has("network")) return QStringLiteral("\u25cc");
  if (has("arrow.down")) return QStringLiteral("\u2193");
  if (has("qrcode")) return QStringLiteral("\u25a6");
  if (has("power")) return QStringLiteral("\u23fb");
  if (name.empty()) return {};
  return QString(QChar(QLatin1Char(name.front())).toUpper());
}

}  // namespace

QPixmap symbolPixmap(std::string_view name, const QColor& color, int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(color);
  painter.drawEllipse(QRectF(0.5, 0.5, size - 1.0, size - 1.0));
  QFont font = painter.font();
  font.setBold(true);
  font.setPixelSize(std::max(6, size * 2 / 3));
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, markOf(name));
  return pixmap;
}

QIcon symbolIcon(std::string_view name, const QColor& color) {
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64}) icon.addPixmap(symbolPixmap(name, color, size));
  return icon;
}

}  // namespace qv::app
