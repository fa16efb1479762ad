// The JSON-RPC tool's lines: what each kind of line reads as, and the exact bytes the agent writes.
#include "AIService/JSONRPCLine.h"

#include <gtest/gtest.h>

namespace qv::ai {
namespace {

using nlohmann::json;
namespace Case = JSONRPCMessageCase;

TEST(JSONRPCLineRead, TellsRepliesNotificationsAndRequestsApart) {
  struct Row {
    const char* line;
    std::optional<JSONRPCMessage> expected;
  };
  const Row rows[] = {
      {R"({"id":3,"result":{"a":1}})", Case::result{3, {{"a", 1}}, false}},
      {R"({"id":3,"result":{"a":1},"error":{"code":-1}})", Case::result{3, {{"code", -1}}, true}},
      {R"({"id":3,"error":"bad","result":{"a":1}})", Case::result{3, {{"a", 1}}, false}},
      {R"({"id":3,"result":null})", Case::result{3, json::object(), false}},
      {R"({"id":3,"result":[1]})", Case::result{3, json::object(), false}},
      {R"({"id":"7","method":"item/x","params":{"k":true}})", Case::notification{"item/x", {{"k", true}}}},
      {R"({"id":7,"method":"exec/approve"})", Case::request{7, "exec/approve", json::object()}},
      {R"({"method":"turn/started","params":[1]})", Case::notification{"turn/started", json::object()}},
      {R"({"id":1.5,"result":{}})", std::nullopt},
      {R"({"id":null})", std::nullopt},
      {R"({"id":2,"method":5})", Case::result{2, json::object(), false}},
      {R"("text")", std::nullopt},
      {R"([1,2])", std::nullopt},
      {"{not json", std::nullopt},
      {"", std::nullopt},
      {"{\"id\":4,\"result\":{}}\n", Case::result{4, json::object(), false}},
  };
  for (const auto& [line, expected] : rows) EXPECT_EQ(JSONRPCLine::read(line), expected) << line;
}

TEST(JSONRPCLineWrite, CompactSortedWithEscapedSlashes) {
  EXPECT_EQ(JSONRPCLine::request(1, "initialize", json::object()).asText(),
            "{\"id\":1,\"method\":\"initialize\",\"params\":{}}\n");
  EXPECT_EQ(
      JSONRPCLine::unsupportedMethod(9, "server/discover").asText(),
      "{\"error\":{\"code\":-32601,\"message\":\"method not supported: server\\/discover\"},\"id\":9}\n");
  json params{{"b", {{"z", 1}, {"a", nullptr}}}, {"a", "\"\\\n\x01 é"}, {"B", {1.5, false}}};
  EXPECT_EQ(
      JSONRPCLine::request(-2, "thread/start", params).asText(),
      "{\"id\":-2,\"method\":\"thread\\/start\",\"params\":{\"B\":[1.5,false],\"a\":\"\\\"\\\\\\n\\u0001 é\","
      "\"b\":{\"a\":null,\"z\":1}}}\n");
  // Keys compare as UTF-16 code units: U+1F600 (a surrogate pair) comes before U+FF5E.
  EXPECT_EQ(JSONRPCLine::line({{"\xEF\xBD\x9E", 1}, {"\xF0\x9F\x98\x80", 2}}).asText(),
            "{\"\xF0\x9F\x98\x80\":2,\"\xEF\xBD\x9E\":1}\n");
  EXPECT_TRUE(JSONRPCLine::line({{"bad", "\xFF"}}).empty());
}

}  // namespace
}  // namespace qv::ai
