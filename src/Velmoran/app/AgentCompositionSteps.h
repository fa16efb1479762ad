// The steps of AgentComposition::make() that build a part over a heavy header of its own, each in a unit
// of its own. Only the composition uses these.
#pragma once

#include <cstdint>
#include <memory>

#include "Velmoran/app/AgentComposition.h"

namespace qv::app {

class AISessionsPort;

// Wakefulness through logind where it runs, start at login as an autostart entry; sets the composition's
// logind client and full-wake probe for the sleep announcer (AgentCompositionHost.cpp).
std::shared_ptr<agent::AgentLifecycle> composeLifecycle(const CompositionInputs& inputs, AgentComposition& c,
                                                        bool keepsScreenUnlocked);
// The privacy permissions, probed on this computer (AgentCompositionHost.cpp).
std::shared_ptr<agent::MacPermissionsModel> composeHostPermissions(const CompositionInputs& inputs,
                                                                   const AgentComposition& c);
// The build-watch storage, both watchlists and the CI token store (AgentCompositionBuilds.cpp).
void composeBuildWatching(const CompositionInputs& inputs, AgentComposition& c);
// The terminal sessions with the stored scrollback size (AgentCompositionTerminals.cpp).
std::shared_ptr<terminal::TerminalSessions> composeTerminals(const concurrency::Executor& executor,
                                                             const AgentComposition& c, std::int64_t scrollbackBytes);

// The AI session registry over the adapters, the agent's terminals and the conversation records
// (AgentCompositionAI.cpp).
std::shared_ptr<ai::AISessions> composeAISessions(const CompositionInputs& inputs, const AgentComposition& c);
// The image helper the inputs name, or the one beside the executable the agent started from
// (AgentCompositionAI.cpp).
std::shared_ptr<const domain::ImageCodec> composeImageCodec(const CompositionInputs& inputs);
// The registry as the agent model reaches it (AgentCompositionAI.cpp).
std::shared_ptr<AISessionsPort> aiSessionsPort(std::shared_ptr<ai::AISessions> sessions);

}  // namespace qv::app
