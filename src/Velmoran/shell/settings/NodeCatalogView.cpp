// The publisher's nodes.
#include "Velmoran/shell/settings/NodeCatalogView.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "AgentCore/reachability/NodeCatalogNaming.h"
#include "Velmoran/model/SettingsTexts.h"
#include "Velmoran/shell/SymbolIcons.h"

namespace qv::app {

NodeCatalogView::NodeCatalogView(const SettingsParts&, QWidget* parent) : QWidget(parent) {
  setObjectName("nodeCatalogue");
  auto* column = columnLayout(this, 10);
  auto* heading = new QLabel("Servers we run", this);
  QFont font = heading->font();
  font.setWeight(QFont::Medium);
  heading->setFont(font);
  column->addWidget(heading);
  notice_ = new SymbolLabel(this);
  notice_->setObjectName("catalogueNotice");
  column->addWidget(notice_);
  auto* rows = new QWidget(this);
  rows_ = columnLayout(rows, 8);
  column->addWidget(rows);
  column->addWidget(captionLabel("Our servers are kept up to date automatically: new ones are added and closed ones "
                                 "removed, and each change is written to the security log. Servers you added yourself "
                                 "are never changed.",
                                 this));
  setVisible(false);
}

void NodeCatalogView::render(const ServersView& view) {
  setVisible(!view.catalogue.empty());
  notice_->setVisible(view.catalogueNotice.has_value());
  notice_->set(view.catalogueNotice.value_or(""), "wrench.and.screwdriver", ShellColor::secondary());
  styleCaption(notice_->text(), ShellColor::secondary());
  if (shown_ && *shown_ == view.catalogue) return;
  shown_ = view.catalogue;
  clearLayout(rows_);
  for (const auto& entry : view.catalogue) {
    const auto& node = entry.node;
    auto* row = new QWidget(this);
    row->setObjectName(QString("catalogue:") + qstring(node.host));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    auto* flag = new QLabel(qstring(SettingsTexts::flagOrWhite(node.region)), row);
    flag->setObjectName("flag");
    line->addWidget(flag, 0, Qt::AlignTop);
    auto* texts = new QWidget(row);
    auto* column = columnLayout(texts, 2);
    column->addWidget(plainLabel(node.name.value_or(node.host), texts));
    auto* detail = new QHBoxLayout();
    detail->setSpacing(6);
    auto* address = captionLabel(node.host + ":" + std::to_string(node.port), texts);
    address->setWordWrap(false);
    styleMonospace(address);
    detail->addWidget(address);
    auto* state = captionLabel(std::string(agent::NodeCatalogNaming::text(node.state)), texts,
                               agent::NodeCatalogNaming::needsAttention(node.state) ? ShellColor::orange()
                                                                                    : ShellColor::secondary());
    state->setObjectName("state");
    state->setWordWrap(false);
    detail->addWidget(state);
    detail->addStretch(1);
    column->addLayout(detail);
    line->addWidget(texts, 1);
    if (entry.isAdopted) {
      auto* added = new SymbolLabel(row);
      added->setObjectName("added");
      added->set("added", "checkmark.circle", ShellColor::green());
      styleCaption(added->text(), ShellColor::green());
      line->addWidget(added);
    }
    row->setAccessibleName(qstring(node.name.value_or(node.host)));
    rows_->addWidget(row);
  }
}

}  // namespace qv::app
