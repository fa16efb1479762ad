// Below the servers: the nodes the publisher runs, as its signed manifest lists them, each with its flag,
// name or address, state and whether the owner's list holds it; with the maintenance notice of the
// catalogue. Nothing at all while the catalogue is empty.
#pragma once

#include <QLabel>
#include <QWidget>

#include "Velmoran/model/ServersSettingsModel.h"
#include "Velmoran/shell/ShellWidgets.h"
#include "Velmoran/shell/settings/SettingsParts.h"

class QVBoxLayout;

namespace qv::app {

class NodeCatalogView final : public QWidget {
 public:
  NodeCatalogView(const SettingsParts& parts, QWidget* parent);
  void render(const ServersView& view);

 private:
  SymbolLabel* notice_;
  QVBoxLayout* rows_;
  std::optional<std::vector<agent::NodeDirectory::Entry>> shown_;
};

}  // namespace qv::app
