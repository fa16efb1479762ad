// Shared building blocks.
#include "Velmoran/shell/ShellWidgets.h"

#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLayout>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QToolButton>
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

QVBoxLayout* nestedColumn(QVBoxLayout* column, int spacing) {
  auto* widget = new QWidget(column->parentWidget());
  auto* inner = columnLayout(widget, spacing);
  column->addWidget(widget);
  return inner;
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

void styleMonospace(QLabel* label) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPointSizeF(label->font().pointSizeF());
  label->setFont(font);
}

void setTextColor(QLabel* label, const QColor& color) { setColor(label, color); }

QLabel* plainLabel(const std::string& text, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(qstring(text));
  return label;
}

QLabel* captionLabel(const std::string& text, QWidget* parent, const QColor& color) {
  auto* label = plainLabel(text, parent);
  label->setWordWrap(true);
  styleCaption(label, color);
  return label;
}

QLabel* headlineLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  styleHeadline(label);
  return label;
}

QFrame* horizontalRule(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

QPushButton* actionButton(const QString& text, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setAutoDefault(false);
  return button;
}

QToolButton* symbolButton(std::string_view symbol, const QString& label, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setIcon(QIcon(symbolPixmap(symbol, ShellColor::secondary(), 14)));
  button->setAutoRaise(true);
  button->setAccessibleName(label);
  button->setToolTip(label);
  button->setObjectName(label);
  return button;
}

QScrollArea* scrollArea(QWidget* parent) {
  auto* area = new QScrollArea(parent);
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  return area;
}

QVBoxLayout* scrolledColumn(QScrollArea* area, int spacing, int margin) {
  auto* content = new QWidget(area);
  auto* column = columnLayout(content, spacing, margin);
  area->setWidget(content);
  return column;
}

QPushButton* FootBar::button(const QString& text) const {
  auto* added = actionButton(text, widget);
  row->addWidget(added);
  return added;
}

FootBar footBar(QVBoxLayout* column) {
  auto* bar = new QWidget(column->parentWidget());
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(12, 12, 12, 12);
  column->addWidget(bar);
  return {bar, row};
}

QColor namedColor(std::string_view name) {
  if (name == "green") return ShellColor::green();
  if (name == "orange") return ShellColor::orange();
  if (name == "red") return ShellColor::red();
  if (name == "blue") return QColor(40, 110, 220);
  if (name == "tertiary") return QColor(160, 160, 160);
  return ShellColor::secondary();
}

void clearLayout(QLayout* layout) {
  while (auto* item = layout->takeAt(0)) {
    if (auto* widget = item->widget()) {
      // Out of the tree at once (a look-up finds only what is shown now), deleted once its events ran.
      widget->hide();
      widget->setParent(nullptr);
      widget->deleteLater();
    }
    if (auto* inner = item->layout()) clearLayout(inner);
    delete item;
  }
}

QLabel* symbolLabel(std::string_view symbol, const QColor& color, QWidget* parent, int size) {
  auto* label = new QLabel(parent);
  label->setPixmap(symbolPixmap(symbol, color, size));
  label->setFixedSize(size, size);
  label->setObjectName(QString("symbol:") + qstring(symbol));
  return label;
}

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::setFullText(const QString& text) {
  full_ = text;
  setToolTip(text);
  elide();
}

QSize ElidedLabel::minimumSizeHint() const { return QSize(24, QLabel::minimumSizeHint().height()); }

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  elide();
}

void ElidedLabel::elide() { setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, std::max(24, width()))); }

EmptyState::EmptyState(QWidget* parent) : QWidget(parent) {
  auto* column = columnLayout(this, 6, 20);
  column->addStretch(1);
  icon_ = new QLabel(this);
  icon_->setAlignment(Qt::AlignCenter);
  column->addWidget(icon_);
  title_ = new QLabel(this);
  title_->setTextFormat(Qt::PlainText);
  title_->setAlignment(Qt::AlignCenter);
  styleTitle(title_, 2);
  column->addWidget(title_);
  description_ = new QLabel(this);
  description_->setTextFormat(Qt::PlainText);
  description_->setAlignment(Qt::AlignCenter);
  description_->setWordWrap(true);
  styleSecondary(description_);
  column->addWidget(description_);
  column->addStretch(1);
  setMinimumHeight(160);
}

void EmptyState::set(std::string_view symbol, const std::string& title, const std::string& description) {
  symbol_ = std::string(symbol);
  icon_->setPixmap(symbolPixmap(symbol, ShellColor::secondary(), 36));
  title_->setText(qstring(title));
  description_->setText(qstring(description));
}

}  // namespace qv::app
