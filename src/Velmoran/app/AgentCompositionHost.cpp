// The composition's parts that reach this computer's session: logind, autostart and the privacy probes.
#include "AgentCore/AgentLifecycle.h"
#include "AgentCore/AgentLifecyclePlatform.h"
#include "AgentCore/AvahiServiceBrowsing.h"
#include "AgentCore/MacPermissions.h"
#include "AgentCore/SystemMacPermissions.h"
#include "AgentCore/updates/AgentInstallation.h"
#include "Velmoran/app/AgentCompositionSteps.h"
#include "platform/power/LogindClient.h"
#include "platform/power/XdgAutostart.h"

namespace qv::app {

std::shared_ptr<agent::AgentLifecycle> composeLifecycle(const CompositionInputs& inputs, AgentComposition& c,
                                                        bool keepsScreenUnlocked) {
  const auto& executor = inputs.executor;
  auto logind = platform::LogindClient::connect(inputs.logindBus);
  // One wake monitor: the lifecycle follows its wakes, the sleep announcer asks it about the full wake.
  auto wakes = std::make_shared<agent::LogindWakeMonitor>(logind);
  c.logind = logind;
  c.fullWake = wakes;
  // An installed agent starts at login through the install's `current` link, so that an update or a
  // rollback changes what starts; a build tree starts its own executable.
  auto autostart = platform::XdgAutostart::forCurrentUser(inputs.environment);
  if (auto installation = agent::AgentInstallation::running(); autostart && installation) {
    autostart = platform::XdgAutostart(autostart->entry().parent_path(), installation->launchPath());
  }
  return agent::AgentLifecycle::make(
      executor, agent::LogindSleepPrevention::make(executor, logind),
      std::make_shared<agent::LoginItemAutostart>(std::move(autostart), c.storageWork),
      std::move(wakes), std::make_shared<agent::LogindScreenMonitor>(),
      keepsScreenUnlocked);
}

std::shared_ptr<agent::MacPermissionsModel> composeHostPermissions(const CompositionInputs& inputs,
                                                                   const AgentComposition& c) {
  const auto& executor = inputs.executor;
  return agent::MacPermissionsModel::make(
      executor,
      std::make_shared<agent::SystemMacPermissions>(std::make_shared<agent::AvahiServiceBrowsing>(executor),
                                                    c.storageWork, std::string(agent::SystemMacPermissions::agentServiceType),
                                                    inputs.environment),
      std::make_shared<agent::DefaultsPermissionMemory>(c.settings), false);
}

}  // namespace qv::app
