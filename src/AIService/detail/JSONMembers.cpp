// Member reading of tool JSON.
#include "AIService/detail/JSONMembers.h"

namespace qv::ai::detail {

using nlohmann::json;

const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> stringMember(const json& object, const char* key) {
  const auto* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

json objectMember(const json& object, const char* key) {
  const auto* value = member(object, key);
  return value != nullptr && value->is_object() ? *value : json::object();
}

}  // namespace qv::ai::detail
