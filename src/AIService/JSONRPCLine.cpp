// Reading and writing the JSON-RPC tool's lines.
#include "AIService/JSONRPCLine.h"

#include <limits>

namespace qv::ai::JSONRPCLine {

Bytes line(const nlohmann::json& object) {
  auto text = toolJSON(object);
  if (!text) return {};
  text->push_back('\n');
  return Bytes::fromText(*text);
}

Bytes request(std::int64_t id, std::string_view method, nlohmann::json params) {
  return line({{"id", id}, {"method", method}, {"params", std::move(params)}});
}

Bytes unsupportedMethod(std::int64_t id, std::string_view method) {
  nlohmann::json error{{"code", -32601}, {"message", "method not supported: " + std::string(method)}};
  return line({{"error", std::move(error)}, {"id", id}});
}

namespace {

std::optional<std::int64_t> integerID(const nlohmann::json& message) {
  auto found = message.find("id");
  if (found == message.end()) return std::nullopt;
  if (found->is_number_integer()) {
    if (found->is_number_unsigned() &&
        found->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return found->get<std::int64_t>();
  }
  if (found->is_number_float()) {
    const double value = found->get<double>();
    // A whole number written with a fraction or exponent still names the request.
    if (value == static_cast<double>(static_cast<std::int64_t>(value)) && value >= -9.2e18 && value <= 9.2e18)
      return static_cast<std::int64_t>(value);
  }
  return std::nullopt;
}

nlohmann::json objectMember(const nlohmann::json& message, const char* key) {
  auto found = message.find(key);
  if (found != message.end() && found->is_object()) return *found;
  return nlohmann::json::object();
}

}  // namespace

std::optional<JSONRPCMessage> read(std::string_view text) {
  auto message = nlohmann::json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return std::nullopt;
  const auto id = integerID(message);
  std::optional<std::string> method;
  if (auto found = message.find("method"); found != message.end() && found->is_string())
    method = found->get<std::string>();
  if (method) {
    auto params = objectMember(message, "params");
    if (id) return JSONRPCMessageCase::request{*id, std::move(*method), std::move(params)};
    return JSONRPCMessageCase::notification{std::move(*method), std::move(params)};
  }
  if (!id) return std::nullopt;
  if (auto error = message.find("error"); error != message.end() && error->is_object())
    return JSONRPCMessageCase::result{*id, *error, true};
  return JSONRPCMessageCase::result{*id, objectMember(message, "result"), false};
}

}  // namespace qv::ai::JSONRPCLine
