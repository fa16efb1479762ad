// Environment-file assignments and connection URLs read into draft server connections.
#include "DatabaseService/servers/DatabaseSuggestions.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/TemporaryFolder.h"

namespace qv::databases {
namespace {

using domain::DatabaseEncryption;
using domain::DatabaseEngine;
using Pairs = std::vector<std::pair<std::string, std::string>>;
using Origin = DatabaseSuggestion::Origin;

std::optional<std::string> passwordText(const DatabaseSuggestion& suggestion) {
  if (!suggestion.password) return std::nullopt;
  const auto bytes = suggestion.password->reveal();
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

void write(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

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

TEST(DatabaseSuggestionsTest, ListeningServersOnDefaultPortsBecomeDraftsOncePerPort) {
  const std::vector<DatabaseSuggestions::ListeningServer> servers{
      {5433, "postgres"}, {3306, std::nullopt}, {5432, "postgres"}, {5432, "other"}, {8080, "web"}};
  const auto suggestions = DatabaseSuggestions::listening(servers, "owner");
  ASSERT_EQ(suggestions.size(), 2U);
  EXPECT_EQ(suggestions[0].origin, Origin(DatabaseSuggestion::ListeningPort{std::nullopt}));
  EXPECT_EQ(suggestions[0].id(), "port/3306");
  EXPECT_EQ(suggestions[1].origin, Origin(DatabaseSuggestion::ListeningPort{"postgres"}));
  EXPECT_EQ(suggestions[1].id(), "port/5432");
  const struct {
    std::string name;
    DatabaseEngine engine;
    std::int64_t port;
    std::string database, user;
  } drafts[] = {{"MySQL", DatabaseEngine::mysql, 3306, "mysql", "root"},
                {"PostgreSQL", DatabaseEngine::postgresql, 5432, "postgres", "owner"}};
  for (std::size_t index = 0; index < 2; ++index) {
    const auto& draft = suggestions[index].draft;
    EXPECT_EQ(draft.name, drafts[index].name);
    EXPECT_EQ(draft.engine, drafts[index].engine);
    EXPECT_EQ(draft.host, "127.0.0.1");
    EXPECT_EQ(draft.port, drafts[index].port);
    EXPECT_EQ(draft.database, drafts[index].database);
    EXPECT_EQ(draft.user, drafts[index].user);
    EXPECT_EQ(draft.encryption, DatabaseEncryption::none);
    EXPECT_FALSE(draft.rootCertificatePEM);
    EXPECT_FALSE(draft.allowsChanges);
    EXPECT_FALSE(suggestions[index].password);
  }
  const auto again = DatabaseSuggestions::listening(servers, "owner");
  EXPECT_EQ(again[1].id(), suggestions[1].id());
  EXPECT_NE(again[1].draft.id, suggestions[1].draft.id);
  EXPECT_NE(again[1], suggestions[1]);
}

TEST(DatabaseSuggestionsTest, EnvironmentFilesAreReadInTheRootAndItsDirectSubfoldersOnly) {
  qv::test::TemporaryFolder folder;
  const auto root = folder.path() / "shop";
  write(root / ".env", "DATABASE_URL=postgres://u:pw@localhost/app\nCOPY=postgres://u:pw@localhost/app\nWEB=http://x\n");
  write(root / ".env.local", "A=mysql://db.example.com/shop\n");
  write(root / "backend" / ".env.development.local", "B=postgresql://localhost\n");
  write(root / "backend" / ".env", "C=postgresql://localhost/first\n");
  write(root / "backend" / "api" / ".env", "DEEP=postgres://localhost/deep\n");
  for (const auto* skipped : {".git", "node_modules", "vendor", ".venv", "Pods", "DerivedData", ".build"})
    write(root / skipped / ".env", "S=postgres://localhost/skipped\n");
  write(root / ".github" / ".env", "G=postgres://localhost/hidden\n");
  write(root / "Upper" / ".env", "U=postgres://localhost/upper\n");
  write(root / "bad" / ".env", "X=postgres://localhost/bad\n\xff\n");
  write(root / "bad" / ".env.local", "Y=postgres://localhost/good\n");
  const std::string line = "E=postgres://localhost/exact\n#";
  write(root / "exact" / ".env", line + std::string(65'536 - line.size(), 'x'));
  write(root / "large" / ".env", line + std::string(65'537 - line.size(), 'x'));
  // "f" sorts before a decomposed "é", whose composed form is U+00E9.
  write(root / "f" / ".env", "F=postgres://localhost/f\n");
  write(root / "e\u0301" / ".env", "Z=postgres://localhost/accent\n");
  std::filesystem::create_directories(root / "links");
  std::filesystem::create_symlink(root / ".env", root / "links" / ".env");
  std::filesystem::create_directory_symlink(root / "backend", root / "linked");

  const auto suggestions = DatabaseSuggestions::environment(
      {{"Shop", root}, {"Gone", folder.path() / "missing"}, {"Loose", folder.path() / "shop" / "." / "exact" / ".."}},
      "owner");
  std::vector<std::string> ids;
  for (const auto& suggestion : suggestions) ids.push_back(suggestion.id());
  const std::vector<std::string> expected{
      "env/Shop/.env/DATABASE_URL", "env/Shop/.env/COPY", "env/Shop/.env.local/A", "env/Shop/.github/.env/G",
      "env/Shop/Upper/.env/U", "env/Shop/backend/.env/C", "env/Shop/backend/.env.development.local/B",
      "env/Shop/bad/.env.local/Y", "env/Shop/exact/.env/E", "env/Shop/f/.env/F", "env/Shop/e\u0301/.env/Z"};
  ASSERT_GE(ids.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(expected.size())),
            expected);
  // The third root, written with "." and "..", is the same folder: its files have the same paths.
  EXPECT_EQ(ids.size(), 2 * expected.size());
  EXPECT_EQ(ids[expected.size()], "env/Loose/.env/DATABASE_URL");

  EXPECT_EQ(suggestions[0].draft.name, "app \u00B7 Shop");
  EXPECT_EQ(passwordText(suggestions[0]), "pw");
  EXPECT_EQ(suggestions[0].origin, Origin(DatabaseSuggestion::EnvironmentFile{"Shop", ".env", "DATABASE_URL"}));
  EXPECT_NE(suggestions[0].draft.id, suggestions[1].draft.id);
  EXPECT_EQ(suggestions[2].draft.engine, DatabaseEngine::mysql);
  EXPECT_FALSE(suggestions[2].password);
  EXPECT_EQ(suggestions[6].draft.name, "owner \u00B7 Shop");
}

TEST(DatabaseSuggestionsTest, SuggestionsMatchingASavedEntryAreLeftOut) {
  const auto draft = [](std::string host, std::int64_t port, std::string database) {
    return DatabaseConnectionEntry{domain::DatabaseConnectionID{qv::Uuid::random()}, "n", DatabaseEngine::postgresql,
                                   std::move(host), port, std::move(database), "u", DatabaseEncryption::none,
                                   std::nullopt, false};
  };
  const auto listening = [&](std::string host, std::int64_t port) {
    return DatabaseSuggestion{DatabaseSuggestion::ListeningPort{}, draft(std::move(host), port, "postgres"), {}};
  };
  const auto file = [&](std::string host, std::string database) {
    return DatabaseSuggestion{DatabaseSuggestion::EnvironmentFile{"W", ".env", database},
                              draft(std::move(host), 5432, std::move(database)), {}};
  };
  const struct {
    DatabaseConnectionEntry saved;
    std::vector<std::string> kept;
  } cases[] = {
      {draft("localhost", 5432, "other"), {"env/W/.env/app", "env/W/.env/App", "env/W/.env/remote"}},
      {draft("localhost", 5433, "app"), {"port/5432", "env/W/.env/app", "env/W/.env/other", "env/W/.env/App",
                                         "env/W/.env/remote"}},
      {draft("127.0.0.1", 5432, "app"), {"env/W/.env/other", "env/W/.env/App", "env/W/.env/remote"}},
      {draft("DB.Example.COM", 5432, "remote"), {"port/5432", "env/W/.env/app", "env/W/.env/other",
                                                 "env/W/.env/App"}},
  };
  for (const auto& c : cases) {
    std::vector<DatabaseSuggestion> suggestions;
    suggestions.push_back(listening("127.0.0.1", 5432));
    suggestions.push_back(file("localhost", "app"));
    suggestions.push_back(file("LOCALHOST", "other"));
    suggestions.push_back(file("localhost", "App"));
    suggestions.push_back(file("db.example.com", "remote"));
    std::vector<std::string> kept;
    for (const auto& suggestion : DatabaseSuggestions::excludingSaved(std::move(suggestions), {c.saved}))
      kept.push_back(suggestion.id());
    EXPECT_EQ(kept, c.kept) << c.saved.host << " " << c.saved.database;
  }
}

}  // namespace
}  // namespace qv::databases
