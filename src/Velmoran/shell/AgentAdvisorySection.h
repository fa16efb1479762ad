// The publisher's advisories in the tray panel: one entry per notice with its symbol, title and end time;
// a tap opens its details (one at a time) and the small cross dismisses it.
#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "AgentCore/liveops/AgentAdvisories.h"

class QVBoxLayout;

namespace qv::app {

class AgentAdvisorySection final : public QWidget {
 public:
  using Notice = agent::AgentAdvisories::Notice;

  explicit AgentAdvisorySection(std::function<void(const std::string& id)> dismiss, QWidget* parent = nullptr);

  // Draws the notices in their order; an open notice that is gone leaves none open.
  void render(std::vector<Notice> notices);
  // The tap on a notice and its "Read the details" action.
  void toggle(const std::string& id);

  const std::optional<std::string>& expanded() const { return expanded_; }
  const std::vector<Notice>& notices() const { return notices_; }

 private:
  void rebuild();
  QWidget* entry(const Notice& notice);

  std::function<void(const std::string&)> dismiss_;
  std::vector<Notice> notices_;
  std::optional<std::string> expanded_;
  QVBoxLayout* column_;
};

}  // namespace qv::app
