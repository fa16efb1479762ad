// Both node sections, rebuilt whole on each change: their lists are short.
#include "Velmoran/shell/NodeNoticeSections.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "Velmoran/shell/ShellWidgets.h"
#include "Velmoran/shell/SymbolIcons.h"

namespace qv::app {

namespace {

void clear(QVBoxLayout* column) {
  while (auto* item = column->takeAt(0)) {
    if (auto* widget = item->widget()) {
      widget->hide();
      widget->setObjectName(QString());
      widget->deleteLater();
    }
    delete item;
  }
}

}  // namespace

NodeTroubleSection::NodeTroubleSection(QWidget* parent) : QWidget(parent), column_(columnLayout(this, 6, 12)) {
  setObjectName("nodeTroubles");
}

std::string_view NodeTroubleSection::symbol(agent::NodeTrouble::Kind kind) {
  return kind == agent::NodeTrouble::Kind::silent ? "exclamationmark.circle" : "exclamationmark.triangle";
}

void NodeTroubleSection::render(std::vector<agent::NodeTrouble> troubles, std::optional<std::string> summary) {
  if (drawn_ && troubles == troubles_ && summary == summary_) return;
  drawn_ = true;
  troubles_ = std::move(troubles);
  summary_ = std::move(summary);
  clear(column_);
  if (summary_) {
    auto* headline = new SymbolLabel(this);
    headline->setObjectName("nodeSummary");
    headline->set(*summary_, "wifi.exclamationmark", ShellColor::orange());
    styleHeadline(headline->text());
    column_->addWidget(headline);
  }
  for (std::size_t index = 0; index < troubles_.size(); ++index) {
    const auto& trouble = troubles_[index];
    auto* line = new SymbolLabel(this);
    line->setObjectName(QString("nodeTrouble%1").arg(index));
    line->set(trouble.text(), symbol(trouble.kind), ShellColor::secondary());
    styleCaption(line->text(), ShellColor::secondary());
    column_->addWidget(line);
  }
}

NodeUpdateSection::NodeUpdateSection(std::optional<std::string> guide, QWidget* parent)
    : QWidget(parent), guide_(std::move(guide)), column_(columnLayout(this, 6, 12)) {
  setObjectName("nodeUpdates");
}

void NodeUpdateSection::render(std::vector<agent::NodeUpdate> updates) {
  if (drawn_ && updates == updates_) return;
  drawn_ = true;
  updates_ = std::move(updates);
  clear(column_);
  for (std::size_t index = 0; index < updates_.size(); ++index) {
    const auto& update = updates_[index];
    auto* row = new QWidget(this);
    row->setObjectName(QString("nodeUpdate%1").arg(index));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    auto* icon = new QLabel(row);
    icon->setPixmap(symbolPixmap("arrow.down.circle", ShellColor::orange(), 14));
    line->addWidget(icon, 0, Qt::AlignTop);
    auto* words = new QWidget(row);
    auto* stack = columnLayout(words, 2);
    auto* headline = new QLabel(qstring(update.headline()), words);
    headline->setObjectName("headline");
    headline->setTextFormat(Qt::PlainText);
    headline->setWordWrap(true);
    stack->addWidget(headline);
    if (guide_) {
      auto* link = new QLabel(words);
      link->setObjectName("guide");
      link->setTextFormat(Qt::RichText);
      link->setText(QString("<a href=\"%1\">%2</a>").arg(qstring(*guide_).toHtmlEscaped(), QString("How to update")));
      link->setOpenExternalLinks(true);
      styleCaption(link, ShellColor::accent());
      stack->addWidget(link);
    }
    line->addWidget(words, 1);
    column_->addWidget(row);
  }
}

}  // namespace qv::app
