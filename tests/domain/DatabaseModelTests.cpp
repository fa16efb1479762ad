// The database model: cell values, query building, row keys, failures, engines and the loopback test.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>

#include "core/Coder.h"
#include "domain/ResourceDatabase.h"

namespace qv::domain {
namespace {

using namespace DatabaseValueCase;

TEST(DatabaseValue, TruncationFollowsTheStoredCounts) {
  const std::string whole(300, 'x');
  const DatabaseValue cut = text{whole.substr(0, 100), 300};
  const DatabaseValue full = text{whole, std::nullopt};
  EXPECT_TRUE(isTruncated(cut));
  EXPECT_FALSE(isTruncated(full));
  EXPECT_NE(cut, full);

  const qv::Bytes prefix(std::vector<std::uint8_t>(64, 7));
  EXPECT_FALSE(isTruncated(blob{prefix, 64}));
  EXPECT_TRUE(isTruncated(blob{prefix, 65}));
  EXPECT_FALSE(isTruncated(blob{{}, 0}));
  for (const DatabaseValue& other : {DatabaseValue(null{}), DatabaseValue(integer{1}), DatabaseValue(real{1.5})})
    EXPECT_FALSE(isTruncated(other));
}

TEST(DatabaseValue, RealsCompareAsNumbersAndCasesNeverMix) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const DatabaseValue notANumber = real{nan};
  EXPECT_NE(notANumber, notANumber);
  const DatabaseValue zero = real{0.0};
  const DatabaseValue negativeZero = real{-0.0};
  EXPECT_EQ(zero, negativeZero);
  EXPECT_EQ(DatabaseValueHash{}(zero), DatabaseValueHash{}(negativeZero));
  EXPECT_NE(DatabaseValue(integer{1}), DatabaseValue(real{1.0}));
  EXPECT_NE(DatabaseValue(null{}), DatabaseValue(integer{0}));

  const std::unordered_set<DatabaseValue, DatabaseValueHash> set{integer{1}, real{1.0}, text{"1", std::nullopt},
                                                                  real{-0.0}, real{0.0}, null{}};
  EXPECT_EQ(set.size(), 5u);

  const DatabaseError changed = DatabaseErrorCase::valueChanged{notANumber};
  EXPECT_NE(changed, changed);
}

TEST(DatabaseRowsQuery, SearchIsTrimmedAndBlankSearchesDropped) {
  const struct {
    std::optional<std::string> search;
    std::optional<std::string> stored;
  } cases[] = {
      {" \n  word \r\n", "word"},
      {"two  words", "two  words"},
      {" \n\t ", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& row : cases)
    EXPECT_EQ(DatabaseRowsQuery::make("t", std::nullopt, {}, std::nullopt, -3, 50, row.search).search, row.stored);
  EXPECT_EQ(DatabaseRowsQuery::make("t", std::nullopt, {}, std::nullopt, -3, 50, std::nullopt).offset, -3);
}

TEST(DatabaseQueries, FiltersAndRowKeysCompareEveryPart) {
  const DatabaseFilter withValue{"c", DatabaseFilterRelation::isNull, integer{1}};
  const DatabaseFilter withoutValue{"c", DatabaseFilterRelation::isNull, std::nullopt};
  EXPECT_NE(withValue, withoutValue);
  const DatabaseRowKey byRowid = DatabaseRowKeyCase::rowid{5};
  const DatabaseRowKey byColumns = DatabaseRowKeyCase::columns{{DatabaseKeyValue{"id", integer{5}}}};
  EXPECT_NE(byRowid, byColumns);

  for (auto relation : qv::allCases<DatabaseFilterRelation>())
    EXPECT_EQ(takesValue(relation),
              relation != DatabaseFilterRelation::isNull && relation != DatabaseFilterRelation::isNotNull);
}

TEST(DatabaseEnumerations, RawValuesAreExactAndPinned) {
  EXPECT_EQ(qv::fromRaw<DatabaseStop>("rows"), DatabaseStop::rows);
  EXPECT_FALSE(qv::fromRaw<DatabaseStop>("Rows"));
  const std::pair<std::string, std::string> pinned[] = {
      {qv::encodeText(DatabaseObjectKind::virtualTable).value(), R"("virtualTable")"},
      {qv::encodeText(DatabaseReadMode::snapshot).value(), R"("snapshot")"},
      {qv::encodeText(DatabaseFilterRelation::isNotNull).value(), R"("isNotNull")"},
      {qv::encodeText(DatabaseRejection::multipleStatements).value(), R"("multipleStatements")"},
      {qv::encodeText(DatabaseEditRejection::sideEffects).value(), R"("sideEffects")"},
      {qv::encodeText(DatabaseEngine::postgresql).value(), R"("postgresql")"},
      {qv::encodeText(DatabaseEncryption::verified).value(), R"("verified")"},
      {qv::encodeText(SimulatorContainerKind::group).value(), R"("group")"},
  };
  for (const auto& [encoded, expected] : pinned) EXPECT_EQ(encoded, expected);
  EXPECT_FALSE(qv::decodeText<DatabaseEngine>(R"("PostgreSQL")"));
  EXPECT_EQ(defaultPort(DatabaseEngine::postgresql), 5432);
  EXPECT_EQ(defaultPort(DatabaseEngine::mysql), 3306);
}

TEST(DatabaseHost, OnlyLiteralLoopbackAddressesAndLocalhostAreLoopback) {
  const std::pair<std::string, bool> cases[] = {
      {"localhost", true},
      {" LocalHost ", true},
      {"localhost.", true},
      {"localhost..", false},
      {"[::1]", true},
      {"[ ::1 ]", true},
      {"::1", true},
      {"0:0:0:0:0:0:0:1", true},
      {"127.0.0.1", true},
      {"127.255.10.3", true},
      {"127.example.net", false},
      {"127.0.0.1.evil.com", false},
      {"::1\t", false},
      {"0.0.0.0", false},
      {"::ffff:127.0.0.1", false},
      {"192.168.1.10", false},
      {"", false},
      {std::string("127.0.0.1\0.evil.com", 19), false},
  };
  for (const auto& [host, loopback] : cases) EXPECT_EQ(DatabaseHost::isLoopbackHost(host), loopback) << host;
  EXPECT_EQ(suggestedEncryption(""), DatabaseEncryption::verified);
  EXPECT_EQ(suggestedEncryption("[::1]"), DatabaseEncryption::none);
}

TEST(DatabaseEncryption, SslModesMapToLevels) {
  const std::pair<const char*, std::optional<DatabaseEncryption>> cases[] = {
      {"disable", DatabaseEncryption::none},       {"DISABLED", DatabaseEncryption::none},
      {"require", DatabaseEncryption::required},   {"Required", DatabaseEncryption::required},
      {"verify-ca", DatabaseEncryption::verified}, {"verify_ca", DatabaseEncryption::verified},
      {"verify-full", DatabaseEncryption::verified}, {"VERIFY_IDENTITY", DatabaseEncryption::verified},
      {"prefer", std::nullopt},                    {"", std::nullopt},
  };
  for (const auto& [mode, level] : cases) EXPECT_EQ(encryptionForSslMode(mode), level) << mode;
}

TEST(DatabaseConnectionSummary, IdentityIsTheIdAndTheIdIsABareUuid) {
  const DatabaseConnectionID id{qv::Uuid::parse("0F8FAD5B-D9CB-469F-A165-70867728950E").value()};
  DatabaseConnectionSummary first{id, "dev", DatabaseEngine::mysql, "localhost", 3306, "app",
                                  DatabaseEncryption::none, false};
  auto renamed = first;
  renamed.name = "staging";
  EXPECT_EQ(first.id, renamed.id);
  EXPECT_NE(first, renamed);
  EXPECT_EQ(qv::encodeText(id).value(), R"("0F8FAD5B-D9CB-469F-A165-70867728950E")");
}

}  // namespace
}  // namespace qv::domain
