// The settings window's parts from the running agent: its composition, the agent model, the update
// model and the owner's AI tools, with the servers model built over the owner's rendezvous list.
#pragma once

#include <memory>

#include "Velmoran/shell/settings/SettingsParts.h"

namespace qv::app {

class AgentRuntime;

// The runtime, the model and the update model outlive the parts.
SettingsParts composeSettings(AgentRuntime& runtime, std::shared_ptr<AgentModel> model,
                              std::shared_ptr<AgentUpdateModel> updates);

}  // namespace qv::app
