// Coming on and going off screen, and the scrolling column.
#include "Velmoran/shell/settings/SettingsSection.h"

#include <QScrollArea>
#include <QVBoxLayout>

#include "Velmoran/shell/ShellWidgets.h"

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
  auto* scroll = scrollArea(this);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  auto* column = scrolledColumn(scroll, spacing, margin);
  outer->addWidget(scroll, 1);
  return column;
}

}  // namespace qv::app
