// The slash command response built from a tool's collected commands.
#include "contracts/AIServicePort.h"

namespace qv::contracts {

SlashCommandsResponse slashCommandsResponse(const domain::AIToolID& tool,
                                            const std::vector<SlashCommand>& commands) {
  SlashCommandsResponse response{tool.rawValue, {}};
  for (const auto& command : commands) {
    if (response.commands.size() == SlashCommandsResponse::maxCommands) break;
    response.commands.push_back(
        SlashCommandDTO::make(command.name, command.hint, command.description, command.origin));
  }
  return response;
}

}  // namespace qv::contracts
