// One turn of the real stream-JSON tool over pipes, driven by its adapter against the model stub: for
// the live tests and the turn benchmark.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "AIService/AIToolAdapter.h"

namespace qv::test {

struct ToolTurnSetting {
  // The pinned tools' node_modules/.bin.
  std::filesystem::path bin;
  // The tool's throw-away home and its working folder.
  std::filesystem::path home;
  std::filesystem::path work;
  // The model stub's port.
  std::string port;
};

struct ToolTurn {
  std::vector<std::string> texts;
  std::vector<std::string> toolCalls;
  // The request that ended the turn; none when it never ended.
  std::optional<domain::DetectedRequest> end;
  std::optional<std::string> key;
};

// Launches the tool, hands it the task, reads until its turn ends (at most 90 s) and stops it.
ToolTurn runStreamJSONTurn(const ToolTurnSetting& setting, const std::string& task,
                           const std::optional<ai::PermissionEndpoint>& permissions,
                           const std::optional<std::string>& resuming);

// The model stub's script file holding these steps (a JSON array), written into `folder`.
std::filesystem::path writeStubScript(const std::filesystem::path& folder, const std::string& steps);

}  // namespace qv::test
