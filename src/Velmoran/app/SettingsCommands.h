// The settings on the agent's terminal, for an agent without a display: the shared folders and their
// rules, the device abilities, the device limit, the location requirement, the access journal and the
// diagnostics. Changes go through the agent model, as the settings window's do; answers are printed once
// they took effect.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Concurrency/Async.h"

namespace qv::diagnostics {
class DiagnosticLog;
}

namespace qv::app {

class AgentModel;

namespace SettingsCommands {

using Printer = std::function<void(const std::string&)>;

// The lines the usage text lists for these commands.
std::string usage();

// False for any other line. The work runs on `executor`; its answer is printed from there.
bool command(const std::string& line, const concurrency::Executor& executor, std::shared_ptr<AgentModel> model,
             std::shared_ptr<diagnostics::DiagnosticLog> diagnostics, const Printer& print);

}  // namespace SettingsCommands

}  // namespace qv::app
