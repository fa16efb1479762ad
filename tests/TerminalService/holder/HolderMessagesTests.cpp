// The holder messages' JSON: kinds, optional and required keys, large numbers, dates and metadata.
#include <gtest/gtest.h>

#include "TerminalService/holder/HolderMessages.h"

namespace qv::terminal {
namespace {

std::optional<HolderMessage> decode(std::string_view text) {
  return decodeHolderMessage(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

TEST(HolderMessages, Decoding) {
  struct Case {
    const char* json;
    std::optional<HolderMessageKind> kind;  // none: the document does not decode
  };
  const Case cases[] = {
      {R"({"kind":"hello"})", HolderMessageKind::hello},
      {R"({"kind":"spawnFailed","reason":"size","extra":{"x":1}})", HolderMessageKind::spawnFailed},
      {R"({"kind":"Hello"})", HolderMessageKind::unknown},
      {R"({"kind":"resize"})", HolderMessageKind::unknown},
      {R"({"kind":"unknown"})", HolderMessageKind::unknown},
      {R"({"kind":3})", std::nullopt},
      {R"({"request":1})", std::nullopt},
      {R"({"kind":"hello","version":"1"})", std::nullopt},
      {R"({"kind":"welcome","sessions":[{"id":"6f1c2a4e-0b5d-4d6e-9c1a-2b3c4d5e6f70","processID":7,"nextSequence":1,
          "chunks":[],"dropped":false,"metadata":"","columns":80,"rows":24}]})", std::nullopt},
      {R"({"kind":"welcome","sessions":[{"id":"6f1c2a4e-0b5d-4d6e-9c1a-2b3c4d5e6f70","processID":7,"nextSequence":1,
          "chunks":[],"dropped":false,"metadata":"","columns":80,"rows":24,"handedOff":false,"unlisted":true}]})",
       HolderMessageKind::welcome},
      {"not json", std::nullopt},
  };
  for (const auto& test : cases) {
    auto message = decode(test.json);
    ASSERT_EQ(message.has_value(), test.kind.has_value()) << test.json;
    if (message) {
      EXPECT_EQ(message->kind, *test.kind) << test.json;
    }
  }
  HolderMessage hello;
  hello.kind = HolderMessageKind::hello;
  EXPECT_EQ(*decode(R"({"kind":"hello"})"), hello);  // every optional absent
  auto record = decode(R"({"kind":"welcome","sessions":[{"id":"6f1c2a4e-0b5d-4d6e-9c1a-2b3c4d5e6f70","processID":7,
      "nextSequence":1,"chunks":[],"dropped":false,"metadata":"","columns":80,"rows":24,"handedOff":true,"exitCode":null}]})");
  ASSERT_TRUE(record);
  EXPECT_FALSE(record->sessions->front().exitCode);
  EXPECT_TRUE(record->sessions->front().metadata.empty());
}

TEST(HolderMessages, RoundTripKeepsLargeNumbersAndWritesUpperCaseIdentifiers) {
  HolderMessage message;
  message.kind = HolderMessageKind::reserve;
  message.request = 18446744073709551615ull;
  message.ceiling = 9223372036854775809ull;
  message.session = *Uuid::parse("6f1c2a4e-0b5d-4d6e-9c1a-2b3c4d5e6f70");
  auto encoded = encodeHolderMessage(message);
  ASSERT_TRUE(encoded);
  const std::string text(encoded->data.begin(), encoded->data.end());
  EXPECT_NE(text.find("\"6F1C2A4E-0B5D-4D6E-9C1A-2B3C4D5E6F70\""), std::string::npos);
  EXPECT_NE(text.find("18446744073709551615"), std::string::npos);
  EXPECT_EQ(text.find("version"), std::string::npos);  // absent optionals are left out
  EXPECT_EQ(decodeHolderMessage(encoded->span()), message);
}

TEST(HolderMessages, MetadataDatesAreSecondsSince2001) {
  HeldSessionMetadata metadata;
  metadata.workspace = Uuid::random();
  metadata.workspaceName = "Project";
  metadata.createdAt = timestampFromMicroseconds(978307200'000000 + 1'500000);
  metadata.shellFamily = "fish";
  metadata.scrollbackBytes = 64 << 20;
  metadata.tool = HeldToolLink{Uuid::random(), 4242};
  metadata.modes = "\x1b[?2004h";
  const Bytes document = encodeHeldMetadata(metadata);
  const std::string text(document.data.begin(), document.data.end());
  EXPECT_NE(text.find("\"createdAt\":1.5"), std::string::npos) << text;
  EXPECT_EQ(decodeHeldMetadata(document.span()), metadata);
  EXPECT_FALSE(decodeHeldMetadata(Bytes{}.span()));
  EXPECT_FALSE(decodeHeldMetadata(Bytes::fromText("{\"workspace\":1}").span()));
}

}  // namespace
}  // namespace qv::terminal
