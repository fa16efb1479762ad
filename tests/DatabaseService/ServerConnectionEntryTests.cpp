// Saved server connections: address, completeness, endpoint, PEM reading and the coded form.
#include "DatabaseService/servers/DatabaseConnectionEntry.h"

#include <gtest/gtest.h>

#include "core/Coder.h"

namespace qv::databases {
namespace {

using domain::DatabaseEncryption;
using domain::DatabaseEngine;

DatabaseConnectionEntry entry() {
  return {domain::DatabaseConnectionID{*qv::Uuid::parse("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0")},
          "main",
          DatabaseEngine::postgresql,
          "db",
          5432,
          "app",
          "owner",
          DatabaseEncryption::verified,
          std::nullopt,
          false};
}

TEST(DatabaseConnectionEntryTest, AddressBracketsEveryHostWithAColon) {
  const struct {
    std::string host;
    std::int64_t port;
    std::string database;
    std::string address;
  } cases[] = {{"db", 5432, "app", "db:5432/app"},
               {"::1", 3306, "shop", "[::1]:3306/shop"},
               {"[::1]", 3306, "shop", "[[::1]]:3306/shop"}};
  for (const auto& c : cases) {
    auto value = entry();
    value.host = c.host;
    value.port = c.port;
    value.database = c.database;
    EXPECT_EQ(value.address(), c.address);
  }
}

TEST(DatabaseConnectionEntryTest, CompleteNeedsNameHostPortDatabaseAndUser) {
  const struct {
    const char* change;
    void (*apply)(DatabaseConnectionEntry&);
    bool complete;
  } cases[] = {
      {"as is", [](DatabaseConnectionEntry&) {}, true},
      {"name of spaces and a tab", [](DatabaseConnectionEntry& e) { e.name = " \t "; }, false},
      {"host of a no-break space", [](DatabaseConnectionEntry& e) { e.host = "\u00A0"; }, false},
      {"port 0", [](DatabaseConnectionEntry& e) { e.port = 0; }, false},
      {"port 65536", [](DatabaseConnectionEntry& e) { e.port = 65536; }, false},
      {"port 65535", [](DatabaseConnectionEntry& e) { e.port = 65535; }, true},
      {"empty user", [](DatabaseConnectionEntry& e) { e.user.clear(); }, false},
      {"empty database", [](DatabaseConnectionEntry& e) { e.database.clear(); }, false},
      {"database of one space", [](DatabaseConnectionEntry& e) { e.database = " "; }, true},
  };
  for (const auto& c : cases) {
    auto value = entry();
    c.apply(value);
    EXPECT_EQ(value.isComplete(), c.complete) << c.change;
  }
}

TEST(DatabaseConnectionEntryTest, SummaryAndEndpointCopyTheirFields) {
  auto value = entry();
  value.host = " db ";
  EXPECT_EQ(value.summary(),
            (domain::DatabaseConnectionSummary{value.id, "main", DatabaseEngine::postgresql, " db ", 5432,
                                               "app", DatabaseEncryption::verified, false}));
  EXPECT_EQ(value.endpoint(), (ServerEndpoint{" db ", 5432, DatabaseEncryption::verified, {}}));
  value.rootCertificatePEM = "-----BEGIN CERTIFICATE-----\nAAEC\n-----END CERTIFICATE-----\n";
  EXPECT_EQ(value.endpoint().rootCertificates, (std::vector<qv::Bytes>{qv::Bytes{0, 1, 2}}));
}

TEST(DatabaseConnectionEntryTest, CertificatesComeFromCertificateBlocksOnly) {
  const std::string begin = "-----BEGIN CERTIFICATE-----";
  const std::string end = "-----END CERTIFICATE-----";
  const struct {
    const char* name;
    std::string pem;
    std::vector<qv::Bytes> certificates;
  } cases[] = {
      {"two blocks among comments",
       "subject=x\n" + begin + "\nAAEC\n" + end + "\nnote\n" + begin + "\nAw==\n" + end,
       {qv::Bytes{0, 1, 2}, qv::Bytes{3}}},
      {"indented lines, CR and CRLF ends", begin + "\r \tAA\t\r\nEC  \r" + end, {qv::Bytes{0, 1, 2}}},
      {"other line breaks", begin + "\u2028AA\u0085EC\v\f\u2029" + end, {qv::Bytes{0, 1, 2}}},
      {"corrupt block then a good one",
       begin + "\nA*EC\n" + end + "\n" + begin + "\nAw==\n" + end,
       {qv::Bytes{3}}},
      {"empty block", begin + "\n" + end, {qv::Bytes{}}},
      {"end without begin, second end", end + "\n" + begin + "\nAw==\n" + end + "\n" + end, {qv::Bytes{3}}},
      {"never closed", begin + "\nAw==\n", {}},
      {"private key only", "-----BEGIN PRIVATE KEY-----\nAw==\n-----END PRIVATE KEY-----", {}},
      {"trusted certificate",
       "-----BEGIN TRUSTED CERTIFICATE-----\nAw==\n-----END TRUSTED CERTIFICATE-----",
       {}},
      {"request", "-----BEGIN CERTIFICATE REQUEST-----\nAw==\n-----END CERTIFICATE REQUEST-----", {}},
      {"base64 on the marker lines", begin + "AAAA\nAw==\n" + end + "AAAA", {qv::Bytes{3}}},
      {"blank line inside", begin + "\nAA\n\nEC\n" + end, {qv::Bytes{0, 1, 2}}},
      {"space between groups", begin + "\nAAEC Aw==\n" + end, {}},
      {"second begin starts over", begin + "\nAAEC\n" + begin + "\nAw==\n" + end, {qv::Bytes{3}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DatabaseConnectionEntry::certificates(c.pem), c.certificates) << c.name;
    EXPECT_EQ(DatabaseConnectionEntry::containsCertificates(c.pem), !c.certificates.empty()) << c.name;
  }
}

TEST(DatabaseConnectionEntryTest, CodedFormRoundTripsAndNeedsEveryRequiredKey) {
  auto value = entry();
  const auto text = qv::encodeText(value);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            R"({"id":"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0","name":"main","engine":"postgresql","host":"db",)"
            R"("port":5432,"database":"app","user":"owner","encryption":"verified","allowsChanges":false})");
  EXPECT_EQ(qv::decodeText<DatabaseConnectionEntry>(*text), value);
  value.rootCertificatePEM = "pem";
  EXPECT_EQ(qv::decodeText<DatabaseConnectionEntry>(*qv::encodeText(value)), value);

  const std::string lowerId =
      R"({"id":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","name":"main","engine":"postgresql",)"
      R"("host":"db","port":5432,"database":"app","user":"owner","encryption":"verified",)";
  EXPECT_EQ(qv::decodeText<DatabaseConnectionEntry>(lowerId + R"("allowsChanges":false,"extra":1})"),
            entry());
  EXPECT_FALSE(qv::decodeText<DatabaseConnectionEntry>(lowerId + "\"x\":1}"));
  EXPECT_FALSE(qv::decodeText<DatabaseConnectionEntry>(*text + "x"));
  auto wrongEngine = *text;
  wrongEngine.replace(wrongEngine.find("postgresql"), 10, "sqlite");
  EXPECT_FALSE(qv::decodeText<DatabaseConnectionEntry>(wrongEngine));
}

}  // namespace
}  // namespace qv::databases
