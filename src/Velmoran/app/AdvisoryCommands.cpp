// Notices listed and dismissed from the terminal.
#include "Velmoran/app/AdvisoryCommands.h"

#include <algorithm>

#include "AgentCore/liveops/AgentLiveOps.h"

namespace qv::app::AdvisoryCommands {

std::string listing(const agent::AgentLiveOps& liveOps) {
  const auto notices = liveOps.notices();
  if (notices.empty()) return "notices: none\n";
  std::string text = "notices:\n";
  for (const auto& notice : notices) {
    text += "  [" + notice.id + "] " + notice.title;
    if (notice.until) text += " (" + *notice.until + ")";
    text += "\n      " + notice.body + "\n";
  }
  return text;
}

bool command(const std::string& line, const std::shared_ptr<agent::AgentLiveOps>& liveOps,
             const std::function<void(const std::string&)>& print) {
  const bool list = line == "notices";
  const bool dismiss = line.starts_with("dismiss ");
  if (!list && !dismiss) return false;
  if (!liveOps) {
    print("notices: none\n");
    return true;
  }
  if (dismiss) {
    const std::string id = line.substr(8);
    const auto shown = liveOps->notices();
    const bool known = std::any_of(shown.begin(), shown.end(), [&id](const auto& notice) { return notice.id == id; });
    if (!known) {
      print("no notice \"" + id + "\" is shown (see notices)\n");
      return true;
    }
    liveOps->dismiss(id);
  }
  print(listing(*liveOps));
  return true;
}

}  // namespace qv::app::AdvisoryCommands
