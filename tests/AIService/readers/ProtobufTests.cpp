// Picking protocol-buffer fields by number: nested paths, skipped fixed fields and quiet stops at bad input.
#include "AIService/readers/Protobuf.h"

#include <gtest/gtest.h>

#include <string>

#include "AIService/readers/ProtobufWriter.h"

namespace qv::ai {
namespace {

using testing::ProtobufWriter;

std::string textOf(const std::optional<std::vector<std::uint8_t>>& bytes) {
  return bytes ? std::string(bytes->begin(), bytes->end()) : "<none>";
}

TEST(ProtobufTest, FindsFieldsByNumberThroughNestedMessagesSkippingFixedOnes) {
  ProtobufWriter inner;
  inner.varint(3, 300).text(8, "narration");
  ProtobufWriter message;
  message.fixed64(9).text(1, "first").fixed32(7).message(2, ProtobufWriter().message(1, inner)).text(1, "second");
  const auto& bytes = message.data();

  EXPECT_EQ(textOf(protobufPayload(1, bytes)), "first");
  EXPECT_EQ(textOf(protobufPath({2, 1, 8}, bytes)), "narration");
  EXPECT_EQ(protobufVarint(3, *protobufPath({2, 1}, bytes)), 300u);
  EXPECT_EQ(protobufPath({2, 5}, bytes), std::nullopt);
  EXPECT_EQ(textOf(protobufPath({}, bytes)), std::string(bytes.begin(), bytes.end()));
  EXPECT_EQ(protobufVarint(9, bytes), std::nullopt);

  std::vector<std::uint64_t> visited;
  protobufFields(bytes, [&](std::uint64_t number, int, std::uint64_t, ProtobufBytes) { visited.push_back(number); });
  EXPECT_EQ(visited, (std::vector<std::uint64_t>{1, 2, 1}));
}

TEST(ProtobufTest, StopsQuietlyAtBrokenFieldsAfterVisitingThoseBefore) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> tail;
  };
  const std::vector<Case> cases = {
      {"length past the end", {(5 << 3) | 2, 10, 'a', 'b'}},
      {"varint of 11 bytes", {(5 << 3), 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}},
      {"group start", {(5 << 3) | 3}},
      {"unknown wire type 7", {(5 << 3) | 7}},
      {"fixed field cut short", {(5 << 3) | 1, 1, 2}},
  };
  for (const auto& [name, tail] : cases) {
    SCOPED_TRACE(name);
    ProtobufWriter message;
    message.varint(1, 7).append(tail).text(6, "after");
    std::vector<std::uint64_t> visited;
    protobufFields(message.data(), [&](std::uint64_t number, int, std::uint64_t, ProtobufBytes) { visited.push_back(number); });
    EXPECT_EQ(visited, std::vector<std::uint64_t>{1});
    EXPECT_EQ(protobufPayload(6, message.data()), std::nullopt);
    EXPECT_EQ(protobufVarint(1, message.data()), 7u);
  }
}

}  // namespace
}  // namespace qv::ai
