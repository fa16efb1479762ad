// PostgreSQL frontend messages and the receive buffer's cutting and decoding of backend messages.
#include "DatabaseService/postgres/PostgresMessages.h"

#include <gtest/gtest.h>

namespace qv::databases {
namespace {

namespace Backend = PostgresBackendCase;
namespace Auth = PostgresAuthenticationCase;
namespace Failure = PostgresMessageFailureCase;
using Message = std::expected<std::optional<PostgresBackendMessage>, PostgresMessageFailure>;

qv::Bytes bytes(std::string_view text) {
  return qv::Bytes::fromText(text);
}

// A backend message: type, length, body.
qv::Bytes backend(char type, std::string_view body) {
  return PostgresFrontend::message(type, bytes(body).span());
}

Message decodeOne(char type, std::string_view body) {
  PostgresMessageBuffer buffer;
  buffer.append(backend(type, body).span());
  return buffer.nextMessage();
}

PostgresBackendMessage decoded(char type, std::string_view body) {
  auto message = decodeOne(type, body);
  EXPECT_TRUE(message && *message) << type;
  return message && *message ? **message : PostgresBackendMessage(Backend::unknown{0});
}

using namespace std::string_view_literals;

TEST(PostgresMessagesTest, DecodesEveryMessageTheSessionsRead) {
  const struct {
    char type;
    std::string_view body;
    PostgresBackendMessage message;
  } cases[] = {
      {'R', "\0\0\0\0"sv, Backend::authentication{Auth::ok{}}},
      {'R', "\0\0\0\3"sv, Backend::authentication{Auth::cleartextPassword{}}},
      {'R', "\0\0\0\5salt"sv, Backend::authentication{Auth::md5Password{bytes("salt")}}},
      {'R', "\0\0\0\x0aSCRAM-SHA-256\0\0"sv, Backend::authentication{Auth::sasl{{"SCRAM-SHA-256"}}}},
      {'R', "\0\0\0\x0a"sv, Backend::authentication{Auth::sasl{}}},
      {'R', "\0\0\0\x0br=abc"sv, Backend::authentication{Auth::saslContinue{bytes("r=abc")}}},
      {'R', "\0\0\0\x0cv=x"sv, Backend::authentication{Auth::saslFinal{bytes("v=x")}}},
      {'R', "\0\0\0\7"sv, Backend::authentication{Auth::unsupported{7}}},
      {'K',
       "\0\0\1\0"
       "0123456789abcdefghijklmnopqr"sv,
       Backend::backendKeyData{256, bytes("0123456789abcdefghijklmnopqr")}},
      {'S',
       "server_version\0"
       "15.8\0"sv,
       Backend::parameterStatus{"server_version", "15.8"}},
      {'S', "name\0\xff\0"sv, Backend::parameterStatus{"name", "\uFFFD"}},
      {'Z', "T"sv, Backend::readyForQuery{PostgresTransactionStatus::inTransaction}},
      {'T', "\0\0"sv, Backend::rowDescription{}},
      {'T', "\0\1id\0\0\0\x40\0\0\1\0\0\0\x17\0\4\xff\xff\xff\xff\0\0"sv,
       Backend::rowDescription{{{"id", 0x4000, 23}}}},
      {'D', "\0\3\xff\xff\xff\xff\xff\xff\xff\xfe\0\0\0\2hi"sv,
       Backend::dataRow{{std::nullopt, std::nullopt, bytes("hi")}}},
      {'C', "UPDATE 3\0"sv, Backend::commandComplete{"UPDATE 3"}},
      {'E', "SERROR\0C42P01\0Mno table\0Cxx000\0\0"sv,
       Backend::error{{{{'S', "ERROR"}, {'C', "xx000"}, {'M', "no table"}}}}},
      {'N', "Mnote\0"sv, Backend::notice{{{{'M', "note"}}}}},
      {'I', ""sv, Backend::Bare::emptyQueryResponse},
      {'s', ""sv, Backend::Bare::portalSuspended},
      {'H', "anything"sv, Backend::Bare::copyResponse},
      {'v', "x"sv, Backend::Bare::negotiateProtocolVersion},
      {'V', "x"sv, Backend::unknown{86}},
  };
  for (const auto& c : cases) EXPECT_EQ(decoded(c.type, c.body), c.message) << c.type << " " << c.body.size();
}

TEST(PostgresMessagesTest, RefusesBodiesThatLackTheirBytes) {
  const struct {
    char type;
    std::string_view body;
  } cases[] = {
      {'R', "\0\0\0"sv},
      {'R', "\0\0\0\5sal"sv},
      {'Z', ""sv},
      {'Z', "X"sv},
      {'T', "\xff\xff"sv},
      {'T', "\0\1id\0\0\0"sv},
      {'D', "\0\1\0\0\0\3hi"sv},
      {'D', "\x80\0"sv},
      {'C', "no zero"sv},
      {'S', "name\0value"sv},
      {'E', "Mmessage"sv},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decodeOne(c.type, c.body), Message(std::unexpected(Failure::malformed{}))) << c.type;
}

TEST(PostgresMessagesTest, ErrorTextJoinsMessageAndDetail) {
  EXPECT_EQ((PostgresServerError{{{'M', "bad"}, {'D', "why"}, {'H', "hint"}}}.text()), "bad\nwhy");
  EXPECT_EQ((PostgresServerError{{{'D', "why"}}}.text()), "\nwhy");
  EXPECT_EQ((PostgresServerError{{{'M', "bad"}, {'D', ""}}}.text()), "bad");
}

TEST(PostgresMessagesTest, BufferWaitsForWholeMessagesAndBoundsTheirLength) {
  PostgresMessageBuffer buffer(100);
  const auto ready = backend('Z', "I");
  buffer.append(ready.span().subspan(0, 4));
  EXPECT_EQ(buffer.nextMessage(), Message(std::nullopt));
  buffer.append(ready.span().subspan(4));
  EXPECT_EQ(buffer.nextMessage(), Message(Backend::readyForQuery{PostgresTransactionStatus::idle}));
  EXPECT_EQ(buffer.start(), 0u);
  EXPECT_EQ(buffer.storedBytes(), 0u);

  const struct {
    std::string_view header;
    Message result;
  } headers[] = {
      {"Z\0\0\0\3"sv, std::unexpected(Failure::malformed{})},
      {"D\0\0\0\x64"sv, std::nullopt},
      {"D\0\0\0\x65"sv, std::unexpected(Failure::tooLarge{101})},
      {"D\xff\xff\xff\xff"sv, std::unexpected(Failure::tooLarge{4'294'967'295})},
      {"D\x80\0\0\0"sv, std::unexpected(Failure::tooLarge{2'147'483'648})},
  };
  for (const auto& c : headers) {
    PostgresMessageBuffer fresh(100);
    fresh.append(bytes(c.header).span());
    EXPECT_EQ(fresh.nextMessage(), c.result) << c.header.size();
  }

  // A message that does not decode stays consumed.
  PostgresMessageBuffer after;
  after.append(backend('Z', "X").span());
  after.append(ready.span());
  EXPECT_FALSE(after.nextMessage());
  EXPECT_EQ(after.nextMessage(), Message(Backend::readyForQuery{PostgresTransactionStatus::idle}));
}

TEST(PostgresMessagesTest, BufferDropsTheConsumedPrefixOnlyPast64KiBAndHalf) {
  for (const auto& [unconsumed, compacted] : {std::pair{60'000, true}, std::pair{80'000, false}}) {
    PostgresMessageBuffer buffer(1'000'000);
    buffer.append(backend('C', std::string(70'000 - 6, 'x') + '\0').span());
    buffer.append(backend('C', std::string(static_cast<std::size_t>(unconsumed) - 5, 'y')).span());
    ASSERT_TRUE(buffer.nextMessage());
    EXPECT_EQ(buffer.start(), compacted ? 0u : 70'000u) << unconsumed;
    EXPECT_EQ(buffer.storedBytes(), compacted ? static_cast<std::size_t>(unconsumed) : 70'000u + unconsumed);
  }
}

TEST(PostgresMessagesTest, FrontendMessagesCarryTheirFields) {
  EXPECT_EQ(PostgresFrontend::startup({{"user", "u"}, {"database", "d"}}),
            bytes("\0\0\0\x1b\0\3\0\0user\0u\0database\0d\0\0"sv));
  EXPECT_EQ(PostgresFrontend::sslRequest(), bytes("\0\0\0\x08\x04\xd2\x16\x2f"sv));
  EXPECT_EQ(PostgresFrontend::query("SELECT 1"), bytes("Q\0\0\0\x0dSELECT 1\0"sv));
  EXPECT_EQ(*PostgresFrontend::bind({std::string("5"), std::nullopt}), bytes("B\0\0\0\x15\0\0\0\0\0\2\0\0\0\1"
                                                                             "5\xff\xff\xff\xff\0\0"sv));
  EXPECT_EQ(PostgresFrontend::saslInitialResponse("M", bytes("ab").span()),
            bytes("p\0\0\0\x0cM\0\0\0\0\2ab"sv));
  EXPECT_EQ(*PostgresFrontend::extendedQuery("S $1", {std::string("x")}, 7),
            bytes("P\0\0\0\x10\0S $1\0\0\1\0\0\0\0"
                  "B\0\0\0\x11\0\0\0\0\0\1\0\0\0\1x\0\0"
                  "D\0\0\0\6P\0"
                  "E\0\0\0\x09\0\0\0\0\7"
                  "S\0\0\0\4"sv));
  EXPECT_EQ(PostgresFrontend::terminate(), bytes("X\0\0\0\4"sv));
  EXPECT_FALSE(PostgresFrontend::parse("S", 32'768));
  EXPECT_FALSE(PostgresFrontend::bind(std::vector<std::optional<std::string>>(32'768)));
}

}  // namespace
}  // namespace qv::databases
