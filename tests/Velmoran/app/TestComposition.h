// The agent's composition for tests: an environment of the test's own and no logind to talk to.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "Velmoran/app/AgentComposition.h"

namespace qv::app {

// `environment` is read for as long as the composition lives.
inline AgentComposition composeForTest(const concurrency::Executor& executor,
                                    const std::map<std::string, std::string>& environment) {
  CompositionInputs inputs;
  inputs.executor = executor;
  inputs.environment = [&environment](std::string_view name) -> std::optional<std::string> {
    auto found = environment.find(std::string(name));
    if (found == environment.end()) return std::nullopt;
    return found->second;
  };
  inputs.logindBus = "unix:path=/nonexistent/bus";
  return AgentComposition::make(inputs);
}

}  // namespace qv::app
