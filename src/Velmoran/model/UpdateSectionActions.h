// The update section's two composite actions: the install decision, which asks the owner only when
// sessions would end, and the roll back that restarts the agent only once it went through.
#pragma once

#include <memory>

#include "Concurrency/Async.h"

namespace qv::app {

class AgentUpdateModel;

namespace UpdateSectionActions {

// Counts the sessions an install would end (the count is kept as the sessions at risk). With none it
// installs at once and gives false; with some it installs nothing and gives true: the owner is asked.
concurrency::Async<bool> installOrAsk(std::shared_ptr<AgentUpdateModel> updates);

// Rolls back to the previous version and, only when that went through, restarts the agent into it. A
// failed roll back stays on screen as the failed state and the agent keeps running. True when it restarts.
concurrency::Async<bool> rollBackThenRelaunch(std::shared_ptr<AgentUpdateModel> updates);

}  // namespace UpdateSectionActions

}  // namespace qv::app
