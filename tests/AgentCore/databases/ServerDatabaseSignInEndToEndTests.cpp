// Signing in to saved server connections from a device's side: each sign-in method, wrong passwords,
// unknown databases and every encryption level against the tests' own servers, as the device hears them.
#include <fstream>
#include <iterator>

#include "ServerDatabasesEndToEnd.h"

namespace qv::agent::testing {
namespace {

using domain::DatabaseEncryption;

std::string fileText(const std::filesystem::path& file) {
  std::ifstream stream(file);
  return {std::istreambuf_iterator<char>(stream), {}};
}

// What the device hears for a first query: "rows", or the failure's code.
struct SignInCase {
  std::string user;
  std::optional<std::string> password;
  std::string host;
  std::string database;
  DatabaseEncryption encryption;
  bool withAuthority;
  std::string heard;
};

class ServerDatabasesSignInEndToEnd : public ServerDatabasesEndToEnd {
 protected:
  void check(domain::DatabaseEngine engine, int port, const std::filesystem::path& authority,
             const std::vector<SignInCase>& cases, int firstNumber) {
    int number = firstNumber;
    for (const auto& c : cases) {
      auto made = entry(number++, engine, port, c.user);
      made.host = c.host;
      made.database = c.database;
      made.encryption = c.encryption;
      if (c.withAuthority) made.rootCertificatePEM = fileText(authority);
      save(made, c.password);
      const auto answer = query(made, "SELECT 1 AS one");
      const std::string heard = answer.is_object() ? "rows" : answer.get<std::string>();
      EXPECT_EQ(heard, c.heard) << c.user << " " << c.password.value_or("(none)") << " " << c.host << "/"
                                << c.database << " " << static_cast<int>(c.encryption)
                                << (c.withAuthority ? " with the CA" : "");
      if (answer.is_object()) {
        EXPECT_EQ(answer["rows"][0][0]["integer"], 1) << answer;
      }
    }
  }
};

TEST_F(ServerDatabasesSignInEndToEnd, PostgreSQLSignInsAndEncryptionAsTheDeviceHearsThem) {
  if (postgres_ == nullptr) GTEST_SKIP() << postgresMissing_;
  const auto pw = [](const std::string& role) { return databases::testing::PostgresServer::passwordOf(role); };
  const std::vector<SignInCase> cases{
      {"scram_user", pw("scram_user"), "127.0.0.1", "app", DatabaseEncryption::none, false, "rows"},
      {"md5_user", pw("md5_user"), "127.0.0.1", "app", DatabaseEncryption::none, false, "rows"},
      {"clear_user", pw("clear_user"), "127.0.0.1", "app", DatabaseEncryption::none, false, "rows"},
      {"trust_user", std::nullopt, "localhost", "app", DatabaseEncryption::none, false, "rows"},
      // This address reaches the server over IPv4 but names no loopback host: no password in the clear.
      {"clear_user", pw("clear_user"), "::ffff:127.0.0.1", "app", DatabaseEncryption::none, false,
       "AUTHENTICATION_FAILED"},
      {"clear_user", pw("clear_user"), "::ffff:127.0.0.1", "app", DatabaseEncryption::required, false, "rows"},
      {"scram_user", "wrong", "127.0.0.1", "app", DatabaseEncryption::none, false, "AUTHENTICATION_FAILED"},
      {"md5_user", "wrong", "127.0.0.1", "app", DatabaseEncryption::none, false, "AUTHENTICATION_FAILED"},
      {"scram_user", std::nullopt, "127.0.0.1", "app", DatabaseEncryption::none, false, "AUTHENTICATION_FAILED"},
      {"scram_user", pw("scram_user"), "127.0.0.1", "missing", DatabaseEncryption::none, false, "CONNECTION_FAILED"},
      // SCRAM over TLS, where the server offers the channel-bound method too.
      {"tls_user", pw("tls_user"), "127.0.0.1", "app", DatabaseEncryption::required, false, "rows"},
      {"tls_user", pw("tls_user"), "127.0.0.1", "app", DatabaseEncryption::none, false, "AUTHENTICATION_FAILED"},
      {"tls_user", pw("tls_user"), "localhost", "app", DatabaseEncryption::verified, true, "rows"},
      {"tls_user", pw("tls_user"), "127.0.0.1", "app", DatabaseEncryption::verified, true, "rows"},
      {"tls_user", pw("tls_user"), "localhost", "app", DatabaseEncryption::verified, false, "TLS_FAILED"},
  };
  check(domain::DatabaseEngine::postgresql, postgres_->port(), postgres_->authorityFile(), cases, 100);

  // A server without TLS answers the TLS request with "N".
  std::string whyNot;
  const auto plain = databases::testing::PostgresServer::start(whyNot, false);
  ASSERT_TRUE(plain) << whyNot;
  check(domain::DatabaseEngine::postgresql, plain->port(), plain->authorityFile(),
        {{"scram_user", pw("scram_user"), "127.0.0.1", "postgres", DatabaseEncryption::required, false, "TLS_FAILED"},
         {"scram_user", pw("scram_user"), "127.0.0.1", "postgres", DatabaseEncryption::none, false, "rows"}},
        200);
}

TEST_F(ServerDatabasesSignInEndToEnd, MariaDBSignInsEncryptionAndTextAsTheDeviceHearsThem) {
  if (mariaDB_ == nullptr) GTEST_SKIP() << mariaDBMissing_;
  const auto pw = databases::testing::MariaDBServer::passwordOf("native_user");
  const std::vector<SignInCase> cases{
      {"native_user", pw, "127.0.0.1", "app", DatabaseEncryption::none, false, "rows"},
      {"native_user", pw, "127.0.0.1", "app", DatabaseEncryption::required, false, "rows"},
      {"native_user", pw, "localhost", "app", DatabaseEncryption::verified, true, "rows"},
      {"native_user", pw, "127.0.0.1", "app", DatabaseEncryption::verified, false, "TLS_FAILED"},
      {"native_user", "wrong", "127.0.0.1", "app", DatabaseEncryption::none, false, "AUTHENTICATION_FAILED"},
      {"native_user", pw, "127.0.0.1", "missing", DatabaseEncryption::none, false, "CONNECTION_FAILED"},
  };
  check(domain::DatabaseEngine::mysql, mariaDB_->port(), mariaDB_->authorityFile(), cases, 300);

  // Text beyond latin1 travels whole although the server's default character set is latin1.
  const auto text = query(entry(300, domain::DatabaseEngine::mysql, mariaDB_->port(), "native_user"),
                          "SELECT '\u00E9\u4E2D' AS t, @@character_set_server AS s");
  ASSERT_TRUE(text.is_object()) << text;
  EXPECT_EQ(text["rows"][0][0]["text"], "\u00E9\u4E2D");
  EXPECT_EQ(text["rows"][0][1]["text"], "latin1");
}

}  // namespace
}  // namespace qv::agent::testing
