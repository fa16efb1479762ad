// MySQL messages: the greeting, ERR, OK, column definitions and the decoding of text-protocol cells.
#include "DatabaseService/mysql/MySQLPackets.h"

#include <gtest/gtest.h>

#include "DatabaseService/MySQLTestSupport.h"

namespace qv::databases {
namespace {

namespace Value = domain::DatabaseValueCase;
namespace Failure = MySQLHandshakeFailureCase;

using test::bytesOf;
using test::joined;

qv::Bytes greeting(std::uint16_t upper, std::uint8_t dataLength, const qv::Bytes& second, std::string_view plugin) {
  qv::Bytes out{10};
  out.data.insert(out.data.end(), {'8', '.', '0', 0, 7, 0, 0, 0});
  out.data.insert(out.data.end(), {1, 2, 3, 4, 5, 6, 7, 8, 0, 0xFF, 0xF7});
  out.data.insert(out.data.end(), {45, 2, 0, static_cast<std::uint8_t>(upper), static_cast<std::uint8_t>(upper >> 8),
                                   dataLength});
  out.data.insert(out.data.end(), 10, 0);
  out.data.insert(out.data.end(), second.data.begin(), second.data.end());
  out.data.insert(out.data.end(), plugin.begin(), plugin.end());
  return out;
}

TEST(MySQLMessagesTest, GreetingsParseInTheirForms) {
  const qv::Bytes part2{9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 0};
  auto full = greeting(0x000F, 21, part2, std::string("caching_sha2_password") + '\0');
  const auto parsed = MySQLHandshake::parse(full.span());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->serverVersion, "8.0");
  EXPECT_EQ(parsed->connectionID, 7u);
  EXPECT_EQ(parsed->capabilities, 0x000FF7FFu);
  EXPECT_EQ(parsed->authPlugin, "caching_sha2_password");
  EXPECT_EQ(parsed->nonce, (qv::Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}));
  EXPECT_EQ(MySQLHandshake::parse(greeting(0x000F, 0, part2, "plain").span())->authPlugin, "plain");
  EXPECT_EQ(MySQLHandshake::parse(greeting(0x000F, 0, qv::Bytes{1, 2}, "").span()).error(),
            MySQLHandshakeFailure(Failure::malformed{}));

  const auto shortForm = MySQLHandshake::parse(std::span(full.data).first(20));
  ASSERT_TRUE(shortForm);
  EXPECT_EQ(shortForm->authPlugin, "mysql_native_password");
  EXPECT_EQ(shortForm->nonce, (qv::Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(shortForm->capabilities, 0xF7FFu);

  const auto refusal = joined({qv::Bytes{0xFF, 0x15, 0x04}, bytesOf("#HY000Access denied")});
  EXPECT_EQ(MySQLHandshake::parse(refusal.span()).error(), MySQLHandshakeFailure(Failure::refused{"Access denied"}));
  EXPECT_EQ(MySQLHandshake::fromGreeting(refusal.span()).error(),
            domain::DatabaseError(domain::DatabaseErrorCase::connectionFailed{"Access denied"}));
  EXPECT_EQ(MySQLHandshake::parse(qv::Bytes{9, 0}.span()).error(),
            MySQLHandshakeFailure(Failure::unsupportedProtocol{9}));
  EXPECT_EQ(MySQLHandshake::fromGreeting(qv::Bytes{}.span()).error(),
            domain::DatabaseError(domain::DatabaseErrorCase::connectionFailed{
                "the server's greeting is not MySQL protocol 10"}));
}

TEST(MySQLMessagesTest, ErrorsOKsAndColumnsParse) {
  const auto marked = joined({qv::Bytes{0xFF, 0xD0, 0x0B}, bytesOf("#42S02No table"), qv::Bytes{0}});
  EXPECT_EQ(MySQLServerError::parse(marked.span()), (MySQLServerError{3024, "42S02", "No table"}));
  const auto unmarked = joined({qv::Bytes{0xFF, 0x15, 0x04}, bytesOf("plain text")});
  EXPECT_EQ(MySQLServerError::parse(unmarked.span()), (MySQLServerError{1045, "", "plain text"}));
  EXPECT_EQ(MySQLServerError::parse(qv::Bytes{0xFF, 1, 0, '#', 'A'}.span()), (MySQLServerError{1, "", "A"}));
  EXPECT_EQ(MySQLServerError::parse(qv::Bytes{0xFF, 1}.span()), std::nullopt);

  EXPECT_EQ(MySQLOK::parse(qv::Bytes{0, 3, 0xFC, 0, 1, 2, 0}.span()), (MySQLOK{3, 256}));
  EXPECT_EQ(MySQLOK::parse(qv::Bytes{0, 3}.span()), std::nullopt);

  const auto definition = joined({qv::Bytes{3}, bytesOf("def"), qv::Bytes{1, 's', 1, 't', 1, 't', 4},
                                  bytesOf("name"), qv::Bytes{4}, bytesOf("name"),
                                  qv::Bytes{0x0C, 45, 0, 0, 1, 0, 0, 253, 0x01, 0x10, 0, 0, 0}});
  EXPECT_EQ(MySQLColumn::parse(definition.span()), (MySQLColumn{"name", 253, 45, 0x1001}));
  EXPECT_EQ(MySQLColumn::parse(std::span(definition.data).first(definition.data.size() - 5)), std::nullopt);
}

TEST(MySQLMessagesTest, CellsDecodeByTypeAndCharacterSet) {
  const auto cell = [](std::string_view text) {
    return std::optional<std::span<const std::uint8_t>>(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  };
  std::string accented(4095, 'a');
  accented += "\xC3\xA9";
  accented.append(903, 'b');
  const std::string hundred(100, 'x');
  const std::string exact(4096, 'a');
  using V = domain::DatabaseValue;
  const struct {
    std::uint8_t type;
    std::uint16_t charset;
    std::optional<std::span<const std::uint8_t>> raw;
    V value;
  } cases[] = {
      {3, 45, std::nullopt, Value::null{}},
      {3, 63, cell("-0042"), Value::integer{-42}},
      {8, 63, cell("+7"), Value::integer{7}},
      {8, 63, cell("18446744073709551615"), Value::text{"18446744073709551615", std::nullopt}},
      {5, 63, cell("inf"), Value::text{"inf", std::nullopt}},
      {5, 63, cell("nan"), Value::text{"nan", std::nullopt}},
      {5, 63, cell("1e3"), Value::real{1000}},
      {253, 45, cell(accented), Value::text{std::string(4095, 'a'), 5000}},
      {253, 45, cell(exact), Value::text{exact, std::nullopt}},
      {254, 45, cell(std::string_view(hundred).substr(0, 4)), Value::text{"xxxx", std::nullopt}},
      {252, 63, cell(hundred), Value::blob{qv::Bytes(std::vector<std::uint8_t>(64, 'x')), 100}},
      {252, 45, cell("abc"), Value::text{"abc", std::nullopt}},
      {16, 45, cell("\x01"), Value::blob{qv::Bytes{1}, 1}},
      {246, 45, cell("1.50"), Value::text{"1.50", std::nullopt}},
  };
  for (const auto& c : cases) {
    const MySQLColumn column{"c", c.type, c.charset, 0};
    EXPECT_EQ(column.value(c.raw, 4096, 64), c.value) << int(c.type);
  }
  EXPECT_EQ((MySQLColumn{"c", 253, 63, 0}).declaredType(), "varbinary");
  EXPECT_EQ((MySQLColumn{"c", 252, 45, 0}).declaredType(), "text");
  EXPECT_EQ((MySQLColumn{"c", 6, 45, 0}).declaredType(), std::nullopt);
}

}  // namespace
}  // namespace qv::databases
