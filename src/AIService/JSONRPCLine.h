// One JSON object per line, as the JSON-RPC tool and the agent exchange them: the three kinds of
// message the agent reads, and the lines it writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "AIService/ToolJSON.h"
#include "core/Bytes.h"

namespace qv::ai {

namespace JSONRPCMessageCase {
// The tool's reply to a request of the agent: its "error" object when `isError`, else its "result".
struct result {
  std::int64_t id = 0;
  nlohmann::json payload = nlohmann::json::object();
  bool isError = false;
  friend bool operator==(const result&, const result&) = default;
};
struct notification {
  std::string method;
  nlohmann::json params = nlohmann::json::object();
  friend bool operator==(const notification&, const notification&) = default;
};
// A message of the tool that waits for the agent's reply.
struct request {
  std::int64_t id = 0;
  std::string method;
  nlohmann::json params = nlohmann::json::object();
  friend bool operator==(const request&, const request&) = default;
};
}  // namespace JSONRPCMessageCase

using JSONRPCMessage =
    std::variant<JSONRPCMessageCase::result, JSONRPCMessageCase::notification, JSONRPCMessageCase::request>;

namespace JSONRPCLine {
// An object as one line with its line feed; empty when it cannot be written.
Bytes line(const nlohmann::json& object);
Bytes request(std::int64_t id, std::string_view method, nlohmann::json params);
// The refusal of a method the agent does not serve: -32601 with the tool's id echoed.
Bytes unsupportedMethod(std::int64_t id, std::string_view method);
// A line with or without its line feed; none when it is not a JSON object with a usable id or method.
std::optional<JSONRPCMessage> read(std::string_view line);
}  // namespace JSONRPCLine

}  // namespace qv::ai
