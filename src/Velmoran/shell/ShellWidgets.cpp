// Shared building blocks.
#include "Velmoran/shell/ShellWidgets.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "Velmoran/shell/SymbolIcons.h"

namespace qv::app {

QString qstring(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QVBoxLayout* columnLayout(QWidget* widget, int spacing, int margin) {
  auto* column = new QVBoxLayout(widget);
  column->setContentsMargins(margin, margin, margin, margin);
  column->setSpacing(spacing);
  return column;
}

namespace {

void setColor(QLabel* label, const QColor& color) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
}

}  // namespace

SymbolLabel::SymbolLabel(QWidget* parent) : QWidget(parent), icon_(new QLabel(this)), text_(new QLabel(this)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  row->addWidget(icon_, 0, Qt::AlignTop);
  row->addWidget(text_, 1);
  text_->setWordWrap(true);
  // What it shows may carry a device's own words (its name); they are never read as markup.
  text_->setTextFormat(Qt::PlainText);
}

void SymbolLabel::set(const std::string& text, std::string_view symbol, const QColor& color) {
  text_->setText(qstring(text));
  symbol_ = std::string(symbol);
  icon_->setVisible(!symbol.empty());
  if (!symbol.empty()) icon_->setPixmap(symbolPixmap(symbol, color, 14));
  setColor(text_, color);
}

void styleCaption(QLabel* label, const QColor& color) {
  QFont font = label->font();
  font.setPointSizeF(std::max(7.0, QFont().pointSizeF() - 1.5));
  label->setFont(font);
  setColor(label, color);
}

void styleHeadline(QLabel* label) {
  QFont font = label->font();
  font.setBold(true);
  label->setFont(font);
}

void styleTitle(QLabel* label, int pointSizeDelta) {
  QFont font = label->font();
  font.setPointSizeF(QFont().pointSizeF() + pointSizeDelta);
  font.setWeight(QFont::DemiBold);
  label->setFont(font);
}

void styleSecondary(QLabel* label) { setColor(label, ShellColor::secondary()); }

}  // namespace qv::app
