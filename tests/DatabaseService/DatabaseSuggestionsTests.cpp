// Environment-file assignments and connection URLs read into draft server connections.
#include "DatabaseService/servers/DatabaseSuggestions.h"

#include <gtest/gtest.h>

namespace qv::databases {
namespace {

using domain::DatabaseEncryption;
using domain::DatabaseEngine;
using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(DatabaseSuggestionsTest, AssignmentsReadAsShellsWriteThem) {
  const struct {
    std::string text;
    Pairs assignments;
  } cases[] = {
      {"A=1\r\nB=2\r\n\r\n   \nC=3", {{"A", "1"}, {"B", "2"}, {"C", "3"}}},
      {"export A = 1\nexportA=1\nexport\nexport\tB=2", {{"A", "1"}, {"exportA", "1"}, {"export\tB", "2"}}},
      {"  # X=1\n=x\nA=", {{"A", ""}}},
      {"A=\"quoted # text\" # comment\nB='it \"is\"' trailing", {{"A", "quoted # text"}, {"B", "it \"is\""}}},
      {"A=\"open # cut\nB=x#y\nC=x #y", {{"A", "\"open"}, {"B", "x#y"}, {"C", "x"}}},
      {"A=1\nA=2", {{"A", "1"}, {"A", "2"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(DatabaseSuggestions::assignments(c.text), c.assignments) << c.text;
}

TEST(DatabaseSuggestionsTest, URLsBecomeDraftEntries) {
  const struct {
    std::string url;
    DatabaseEngine engine;
    std::string name, host;
    std::int64_t port;
    std::string database, user;
    DatabaseEncryption encryption;
    std::optional<std::string> password;
  } cases[] = {
      {"POSTGRESQL://localhost", DatabaseEngine::postgresql, "localhost", "localhost", 5432, "owner", "owner",
       DatabaseEncryption::none, std::nullopt},
      {"mysql2://u:p%40ss@[::1]/shop", DatabaseEngine::mysql, "shop", "::1", 3306, "shop", "u",
       DatabaseEncryption::none, "p@ss"},
      {"mysql://u@db.example.com:3307/shop", DatabaseEngine::mysql, "shop", "db.example.com", 3307, "shop",
       "u", DatabaseEncryption::verified, std::nullopt},
      {"postgres://db.example.com/app?sslmode=VERIFY-FULL", DatabaseEngine::postgresql, "app",
       "db.example.com", 5432, "app", "owner", DatabaseEncryption::verified, std::nullopt},
      {"postgres://localhost/app?SSLMODE=require", DatabaseEngine::postgresql, "app", "localhost", 5432,
       "app", "owner", DatabaseEncryption::none, std::nullopt},
      {"postgres://localhost/app?sslmode=prefer&ssl-mode=require", DatabaseEngine::postgresql, "app",
       "localhost", 5432, "app", "owner", DatabaseEncryption::none, std::nullopt},
      {"postgres://db/app?ssl_mode=require", DatabaseEngine::postgresql, "app", "db", 5432, "app", "owner",
       DatabaseEncryption::required, std::nullopt},
      {"mysql://@localhost", DatabaseEngine::mysql, "localhost", "localhost", 3306, "postgres", "",
       DatabaseEncryption::none, std::nullopt},
      {"postgres://u:%FF@localhost/100%25", DatabaseEngine::postgresql, "100%", "localhost", 5432, "100%",
       "u", DatabaseEncryption::none, std::nullopt},
      {"postgres://u@localhost/%FF", DatabaseEngine::postgresql, "localhost", "localhost", 5432, "u", "u",
       DatabaseEncryption::none, std::nullopt},
      {"  postgresql:///shop  ", DatabaseEngine::postgresql, "shop", "localhost", 5432, "shop", "owner",
       DatabaseEncryption::none, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto reading = DatabaseSuggestions::connection(c.url, "owner");
    ASSERT_TRUE(reading) << c.url;
    const auto& entry = reading->entry;
    EXPECT_EQ(entry.engine, c.engine) << c.url;
    EXPECT_EQ(entry.name, c.name) << c.url;
    EXPECT_EQ(entry.host, c.host) << c.url;
    EXPECT_EQ(entry.port, c.port) << c.url;
    EXPECT_EQ(entry.database, c.database) << c.url;
    EXPECT_EQ(entry.user, c.user) << c.url;
    EXPECT_EQ(entry.encryption, c.encryption) << c.url;
    EXPECT_EQ(entry.rootCertificatePEM, std::nullopt);
    EXPECT_FALSE(entry.allowsChanges);
    const auto password = reading->password
                              ? std::optional<std::string>(std::string(
                                    reinterpret_cast<const char*>(reading->password->reveal().data()),
                                    reading->password->size()))
                              : std::nullopt;
    EXPECT_EQ(password, c.password) << c.url;
  }
  for (const auto* text : {"sqlite:///x.db", "localhost:5432/app", "not a url", "http://h/x"})
    EXPECT_FALSE(DatabaseSuggestions::connection(text, "owner")) << text;
  EXPECT_NE(DatabaseSuggestions::connection("postgres://h/a", "o")->entry.id,
            DatabaseSuggestions::connection("postgres://h/a", "o")->entry.id);
}

}  // namespace
}  // namespace qv::databases
