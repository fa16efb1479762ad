// Coming on and going off screen, and the scrolling column.
#include "Velmoran/shell/settings/SettingsSection.h"

#include <QScrollArea>
#include <QVBoxLayout>

namespace qv::app {

SettingsSection::SettingsSection(SettingsParts parts, QWidget* parent)
    : QWidget(parent), parts_(std::move(parts)), tasks_(this, parts_.executor) {}

void SettingsSection::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  appeared();
}

void SettingsSection::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  tasks_.hidden();
  disappeared();
}

QVBoxLayout* SettingsSection::scrollingColumn(QVBoxLayout* outer, int spacing, int margin) {
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  auto* content = new QWidget(scroll);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(margin, margin, margin, margin);
  column->setSpacing(spacing);
  scroll->setWidget(content);
  outer->addWidget(scroll, 1);
  return column;
}

}  // namespace qv::app
