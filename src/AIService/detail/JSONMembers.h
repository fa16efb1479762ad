// Reading members of the JSON objects tools send, where a member of another type counts as absent.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace qv::ai::detail {

// None when the value is not an object or has no such member.
const nlohmann::json* member(const nlohmann::json& object, const char* key);
std::optional<std::string> stringMember(const nlohmann::json& object, const char* key);
// The member when it is an object, else an empty object.
nlohmann::json objectMember(const nlohmann::json& object, const char* key);

}  // namespace qv::ai::detail
