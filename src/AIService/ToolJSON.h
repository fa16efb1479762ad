// JSON as the adapters write it to tools: compact, the keys of every object in ascending UTF-16 order,
// "/" written as "\/", other text as plain UTF-8. Included only by the adapters' sources.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace qv::ai {

// None when the value holds text that is not UTF-8, or a number that is not finite.
std::optional<std::string> toolJSON(const nlohmann::json& value);

}  // namespace qv::ai
