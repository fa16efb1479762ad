// The publisher's notices on the agent's terminal: `notices` lists those shown now, `dismiss <id>`
// dismisses one for good, as the tray panel's cross does.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace qv::agent {
class AgentLiveOps;
}

namespace qv::app::AdvisoryCommands {

// "title (until …)" and the details on an indented line, one notice after the other; "no notices" when none.
std::string listing(const agent::AgentLiveOps& liveOps);

// False for any other line.
bool command(const std::string& line, const std::shared_ptr<agent::AgentLiveOps>& liveOps,
             const std::function<void(const std::string&)>& print);

}  // namespace qv::app::AdvisoryCommands
