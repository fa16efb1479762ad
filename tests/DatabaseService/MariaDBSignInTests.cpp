// Signing in to a real MariaDB server with and without TLS, and text through its latin1 default.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "DatabaseService/mysql/MySQLSession.h"
#include "support/MariaDBServer.h"
#include "core/Bytes.h"

namespace qv::databases {
namespace {

namespace Case = domain::DatabaseErrorCase;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class MariaDBSignInTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = testing::MariaDBServer::start(whyNot_).release();
    if (server_ != nullptr) {
      std::ifstream file(server_->authorityFile());
      const std::string pem((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      authority_ = pemToDER(pem);
    }
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (server_ == nullptr) GTEST_SKIP() << whyNot_;
  }
  static qv::Bytes pemToDER(const std::string& pem) {
    std::string body;
    std::istringstream lines(pem);
    for (std::string line; std::getline(lines, line);)
      if (line.find("-----") == std::string::npos) body += line;
    return qv::base64Decode(body).value_or(qv::Bytes{});
  }
  static MySQLSession::Result<std::unique_ptr<MySQLSession>> open(
      const std::string& user, std::optional<std::string> password, std::string host = "127.0.0.1",
      std::string database = "app", domain::DatabaseEncryption encryption = domain::DatabaseEncryption::none,
      std::vector<qv::Bytes> roots = {}) {
    const ServerEndpoint endpoint{host, server_->port(), encryption, std::move(roots)};
    std::optional<qv::SecretBytes> secret;
    if (password) secret = qv::SecretBytes::fromText(*password);
    return MySQLSession::open(endpoint, user, secret ? &*secret : nullptr, database, 5s, Clock::now() + 20s);
  }

  static inline testing::MariaDBServer* server_ = nullptr;
  static inline std::string whyNot_;
  static inline qv::Bytes authority_;
};

template <typename Case>
std::size_t caseIndex() {
  return domain::DatabaseError(Case{}).index();
}

TEST_F(MariaDBSignInTest, SignsInAndRefusesWhatItMust) {
  using E = domain::DatabaseEncryption;
  const struct {
    std::string password, host, database;
    E encryption;
    bool withAuthority;
    std::optional<std::size_t> failure;
  } cases[] = {
      {"native_user-pw", "127.0.0.1", "app", E::none, false, std::nullopt},
      {"native_user-pw", "127.0.0.1", "app", E::required, false, std::nullopt},
      {"native_user-pw", "localhost", "app", E::verified, true, std::nullopt},
      {"native_user-pw", "127.0.0.1", "app", E::verified, false, caseIndex<Case::tlsFailed>()},
      {"wrong", "127.0.0.1", "app", E::none, false, caseIndex<Case::authenticationFailed>()},
      {"native_user-pw", "127.0.0.1", "missing", E::none, false, caseIndex<Case::connectionFailed>()},
  };
  for (const auto& c : cases) {
    auto session = open("native_user", c.password, c.host, c.database, c.encryption,
                        c.withAuthority ? std::vector<qv::Bytes>{authority_} : std::vector<qv::Bytes>{});
    if (!c.failure) {
      ASSERT_TRUE(session) << c.host << " " << ::testing::PrintToString(session.error());
      const auto readOnly = (*session)->run("SELECT @@tx_read_only, @@max_statement_time", {}, Clock::now() + 20s);
      ASSERT_TRUE(readOnly);
      EXPECT_EQ(readOnly->rows.at(0).at(0), domain::DatabaseValue(domain::DatabaseValueCase::integer{1}));
      continue;
    }
    ASSERT_FALSE(session) << c.host << " " << c.database;
    EXPECT_EQ(session.error().index(), *c.failure) << ::testing::PrintToString(session.error());
  }
  EXPECT_EQ(open("native_user", "wrong").error(),
            domain::DatabaseError(
                Case::authenticationFailed{"Access denied for user 'native_user'@'localhost' (using password: YES)"}));
  EXPECT_EQ(open("native_user", "native_user-pw", "127.0.0.1", "missing").error(),
            domain::DatabaseError(Case::connectionFailed{"Unknown database 'missing'"}));
}

TEST_F(MariaDBSignInTest, AnEd25519AccountIsRefusedWithItsMethod) {
  if (const auto why = server_->whyNoEd25519User()) GTEST_SKIP() << *why;
  // The account itself works: the mariadb client, which has the method, signs in with it.
  EXPECT_EQ(server_->sqlAs("ed_user", "ed_user-pw", "SELECT CURRENT_USER()"), "ed_user@%\n");
  for (const auto encryption : {domain::DatabaseEncryption::none, domain::DatabaseEncryption::required}) {
    const auto session = open("ed_user", "ed_user-pw", "127.0.0.1", "app", encryption);
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error(),
              domain::DatabaseError(Case::authenticationFailed{"unsupported sign-in method client_ed25519"}));
  }
}

TEST_F(MariaDBSignInTest, TextRoundTripsThroughALatin1Server) {
  auto session = open("native_user", "native_user-pw");
  ASSERT_TRUE(session);
  const auto result = (*session)->run("SELECT 'é中', @@character_set_server", {}, Clock::now() + 20s);
  ASSERT_TRUE(result) << ::testing::PrintToString(result.error());
  EXPECT_EQ(result->rows.at(0).at(0), domain::DatabaseValue(domain::DatabaseValueCase::text{"é中", std::nullopt}));
  EXPECT_EQ(result->rows.at(0).at(1), domain::DatabaseValue(domain::DatabaseValueCase::text{"latin1", std::nullopt}));
}

}  // namespace
}  // namespace qv::databases
