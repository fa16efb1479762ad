// The agent's composition for tests: an environment of the test's own and no logind to talk to, and
// the headers of the parts the tests reach into (the composition's header only declares them).
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "AgentCore/AgentLifecycle.h"
#include "AgentCore/AgentPermissionsRegistry.h"
#include "AgentCore/ConnectionAcceptor.h"
#include "AgentCore/ConnectionAuthorizer.h"
#include "AgentCore/MacPermissions.h"
#include "AgentCore/PairingService.h"
#include "AgentCore/ServiceRegistry.h"
#include "AgentCore/SessionRegistry.h"
#include "AgentCore/journal/AccessJournal.h"
#include "AgentCore/journal/ActivityJournal.h"
#include "AgentCore/workspaces/PathGuard.h"
#include "AgentCore/workspaces/WorkspaceRegistry.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "Diagnostics/DiagnosticLog.h"
#include "SecurityKit/DeviceKeyStore.h"
#include "SecurityKit/PairingCoordinator.h"
#include "SecurityKit/RevocationCoordinator.h"
#include "SecurityKit/SecurityAuditLog.h"
#include "SecurityKit/TrustStore.h"
#include "TerminalService/TerminalSessions.h"
#include "Velmoran/app/AgentComposition.h"
#include "Velmoran/app/TerminalLimits.h"
#include "Velmoran/model/AgentModel.h"
#include "Velmoran/model/AgentUpdateModel.h"
#include "platform/secrets/SecretStore.h"
#include "platform/settings/SettingsStore.h"

namespace qv::app {

// `environment` is read for as long as the composition lives.
inline AgentComposition composeForTest(const concurrency::Executor& executor,
                                    const std::map<std::string, std::string>& environment,
                                    std::chrono::steady_clock::duration buildPollPeriod = std::chrono::seconds(30)) {
  CompositionInputs inputs;
  inputs.executor = executor;
  inputs.environment = [&environment](std::string_view name) -> std::optional<std::string> {
    auto found = environment.find(std::string(name));
    if (found == environment.end()) return std::nullopt;
    return found->second;
  };
  inputs.logindBus = "unix:path=/nonexistent/bus";
  inputs.buildPollPeriod = buildPollPeriod;
#ifdef QV_IMAGE_HELPER_PROGRAM
  // The test executable has no helper beside it; the tests that serve images name the built one.
  inputs.imageHelperProgram = QV_IMAGE_HELPER_PROGRAM;
#endif
  return AgentComposition::make(inputs);
}

}  // namespace qv::app
