// The tray panel's word on the rendezvous nodes: the owner's own nodes that need an update, and the nodes
// that do not answer, report problems or are being retired, under a headline when none answers.
#pragma once

#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "AgentCore/reachability/NodeHealth.h"

class QVBoxLayout;

namespace qv::app {

class NodeTroubleSection final : public QWidget {
 public:
  explicit NodeTroubleSection(QWidget* parent = nullptr);

  // Draws the lines in their order, the summary above them when there is one.
  void render(std::vector<agent::NodeTrouble> troubles, std::optional<std::string> summary);
  // The symbol each kind of trouble is shown with.
  static std::string_view symbol(agent::NodeTrouble::Kind kind);

 private:
  std::vector<agent::NodeTrouble> troubles_;
  std::optional<std::string> summary_;
  bool drawn_ = false;
  QVBoxLayout* column_;
};

class NodeUpdateSection final : public QWidget {
 public:
  // `guide`: where the owner reads how to update a node; none: the rows have no link.
  explicit NodeUpdateSection(std::optional<std::string> guide = std::nullopt, QWidget* parent = nullptr);

  void render(std::vector<agent::NodeUpdate> updates);

 private:
  std::optional<std::string> guide_;
  std::vector<agent::NodeUpdate> updates_;
  bool drawn_ = false;
  QVBoxLayout* column_;
};

}  // namespace qv::app
