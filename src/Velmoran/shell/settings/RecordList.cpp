// The rows model and their drawing.
#include "Velmoran/shell/settings/RecordList.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QPainter>
#include <QStyledItemDelegate>

#include "Velmoran/shell/ShellWidgets.h"
#include "Velmoran/shell/SymbolIcons.h"

namespace qv::app {

namespace {

constexpr int symbolSize = 16;
constexpr int padding = 6;
constexpr int gap = 10;

QFont fontOf(RecordRow::Style style, const QFont& base) {
  QFont font = base;
  switch (style) {
    case RecordRow::Style::body: break;
    case RecordRow::Style::caption: font.setPointSizeF(std::max(7.0, base.pointSizeF() - 1.5)); break;
    case RecordRow::Style::small: font.setPointSizeF(std::max(6.5, base.pointSizeF() - 2.5)); break;
    case RecordRow::Style::monospace:
      font.setFamily("monospace");
      font.setStyleHint(QFont::Monospace);
      font.setPointSizeF(std::max(7.0, base.pointSizeF() - 1.5));
      break;
  }
  return font;
}

class RecordDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const auto* row = rowAt(index);
    if (!row) return QStyledItemDelegate::sizeHint(option, index);
    int height = 0;
    for (const auto& line : row->lines) height += QFontMetrics(fontOf(line.style, option.font)).height() + 2;
    return QSize(option.rect.width(), std::max(height, symbolSize) + 2 * padding);
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const auto* row = rowAt(index);
    if (!row) return;
    QStyleOptionViewItem plain = option;
    initStyleOption(&plain, index);
    plain.text.clear();
    plain.icon = QIcon();
    QApplication::style()->drawControl(QStyle::CE_ItemViewItem, &plain, painter);
    painter->save();
    const QRect area = option.rect.adjusted(padding, padding, -padding, -padding);
    painter->drawPixmap(area.left(), area.top(), symbolPixmap(row->symbol, row->symbolColor, symbolSize));
    int left = area.left() + symbolSize + gap;
    int right = area.right();
    if (!row->trailing.empty()) {
      QFont font = fontOf(RecordRow::Style::small, option.font);
      painter->setFont(font);
      painter->setPen(namedColor("tertiary"));
      const QString text = QFontMetrics(font).elidedText(qstring(row->trailing), Qt::ElideMiddle, row->trailingWidth);
      painter->drawText(QRect(right - row->trailingWidth, area.top(), row->trailingWidth, area.height()),
                        Qt::AlignRight | Qt::AlignTop, text);
      right -= row->trailingWidth + gap;
    }
    int top = area.top();
    for (std::size_t index = 0; index < row->lines.size(); ++index) {
      const auto& line = row->lines[index];
      QFont font = fontOf(line.style, option.font);
      QFontMetrics metrics(font);
      painter->setFont(font);
      painter->setPen(line.color.isValid() ? line.color : option.palette.color(QPalette::Text));
      const QString text = metrics.elidedText(qstring(line.text), Qt::ElideMiddle, std::max(20, right - left));
      painter->drawText(QRect(left, top, right - left, metrics.height()), Qt::AlignLeft | Qt::AlignVCenter, text);
      if (index == 0) {
        int badgeLeft = left + metrics.horizontalAdvance(text) + 6;
        QFont small = fontOf(RecordRow::Style::small, option.font);
        QFontMetrics smallMetrics(small);
        painter->setFont(small);
        for (const auto& badge : row->badges) {
          const QString badgeText = qstring(badge);
          const int width = smallMetrics.horizontalAdvance(badgeText) + 10;
          const QRect capsule(badgeLeft, top + 1, width, metrics.height() - 2);
          painter->setPen(Qt::NoPen);
          painter->setBrush(QColor(0, 0, 0, 24));
          painter->drawRoundedRect(capsule, capsule.height() / 2.0, capsule.height() / 2.0);
          painter->setPen(ShellColor::secondary());
          painter->drawText(capsule, Qt::AlignCenter, badgeText);
          badgeLeft += width + 6;
        }
      }
      top += metrics.height() + 2;
    }
    painter->restore();
  }

 private:
  static const RecordRow* rowAt(const QModelIndex& index) {
    const auto* model = static_cast<const RecordListModel*>(index.model());
    if (!model || index.row() < 0 || index.row() >= static_cast<int>(model->rows().size())) return nullptr;
    return &model->rows()[static_cast<std::size_t>(index.row())];
  }
};

}  // namespace

void RecordListModel::setRows(std::vector<RecordRow> rows) {
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

int RecordListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant RecordListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const auto& row = rows_[static_cast<std::size_t>(index.row())];
  if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return row.lines.empty() ? QString() : qstring(row.lines[0].text);
  if (role == Qt::ToolTipRole) {
    for (const auto& line : row.lines)
      if (!line.tooltip.empty()) return qstring(line.tooltip);
  }
  return {};
}

RecordList::RecordList(QWidget* parent) : QListView(parent), model_(new RecordListModel(this)) {
  setModel(model_);
  setItemDelegate(new RecordDelegate(this));
  setUniformItemSizes(false);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setAlternatingRowColors(true);
}

void RecordList::setRows(std::vector<RecordRow> rows) {
  if (rows == model_->rows()) return;
  model_->setRows(std::move(rows));
}

void RecordList::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy) && currentIndex().isValid()) {
    const auto& row = model_->rows()[static_cast<std::size_t>(currentIndex().row())];
    QString text;
    for (const auto& line : row.lines) text += qstring(line.text) + "\n";
    if (auto* clipboard = QApplication::clipboard()) clipboard->setText(text.trimmed());
    return;
  }
  QListView::keyPressEvent(event);
}

}  // namespace qv::app
