// The JSON coding of known tools over the DOM, for the custom tool file.
#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <string>

#include "AIService/KnownTool.h"

namespace qv::ai::detail {

nlohmann::json knownToolJSON(const KnownTool& tool);
std::expected<KnownTool, std::string> knownToolFrom(const nlohmann::json& value);

}  // namespace qv::ai::detail
