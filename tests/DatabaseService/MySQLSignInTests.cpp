// MySQL sign-in: the payloads, scrambles and RSA-encrypted password, and signing in to a real MariaDB
// server with and without TLS.
#include "DatabaseService/mysql/MySQLSignIn.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>

#include "DatabaseService/mysql/MySQLSession.h"
#include "MariaDBServer.h"
#include "ServerProcesses.h"

namespace qv::databases {
namespace {

namespace Case = domain::DatabaseErrorCase;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string hex(const qv::Bytes& bytes) {
  std::string out;
  for (const auto byte : bytes.data) out += fmt::format("{:02x}", byte);
  return out;
}

const qv::Bytes nonce{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};

TEST(MySQLSignInTest, ScramblesAndResponses) {
  EXPECT_EQ(hex(MySQLSignIn::nativePasswordScramble("secret", nonce.span())),
            "b32bb3a583e1340c0a1108d58b1be49781ad8c2f");
  EXPECT_EQ(hex(MySQLSignIn::cachingSHA2Scramble("secret", nonce.span())),
            "746ebe205d56a0707acb3e796e834e0dd7b1d61743b26bd5202c7a623230c7c9");
  EXPECT_TRUE(MySQLSignIn::nativePasswordScramble("", nonce.span()).data.empty());
  EXPECT_TRUE(MySQLSignIn::cachingSHA2Scramble("", nonce.span()).data.empty());
  EXPECT_EQ(MySQLSignIn::authResponse("dialog", "x", nonce.span()).error(),
            domain::DatabaseError(Case::authenticationFailed{"unsupported sign-in method dialog"}));

  MySQLHandshake mysql8;
  mysql8.serverVersion = "8.0.36";
  mysql8.capabilities = 0xFFFFFFFF;
  const auto request = MySQLSignIn::sslRequest(mysql8);
  ASSERT_EQ(request.data.size(), 32u);
  EXPECT_EQ((std::vector<std::uint8_t>(request.data.begin(), request.data.begin() + 9)),
            (std::vector<std::uint8_t>{0x09, 0xAA, 0x28, 0x00, 0, 0, 0, 1, 255}));
  MySQLHandshake mariaDB = mysql8;
  mariaDB.serverVersion = "10.11.19-MariaDB";
  const auto response = MySQLSignIn::handshakeResponse(mariaDB, false, "u", {}, "db", "mysql_native_password");
  std::vector<std::uint8_t> expected{0x09, 0xA2, 0x28, 0x00, 0, 0, 0, 1, 45};
  expected.insert(expected.end(), 23, 0);
  for (const std::string_view part : {std::string_view("u\0", 2), std::string_view("\0db\0", 4)})
    expected.insert(expected.end(), part.begin(), part.end());
  const std::string_view plugin("mysql_native_password\0", 22);
  expected.insert(expected.end(), plugin.begin(), plugin.end());
  EXPECT_EQ(response.data, expected);
}

TEST(MySQLSignInTest, DERElementsAndKeys) {
  const qv::Bytes spki{0x30, 0x0A, 0x30, 0x02, 0x05, 0x00, 0x03, 0x04, 0x00, 0xAA, 0xBB, 0xCC};
  EXPECT_EQ(MySQLSignIn::rsaPublicKey(spki.span()), (qv::Bytes{0xAA, 0xBB, 0xCC}));
  const qv::Bytes pkcs1{0x30, 0x03, 0x02, 0x01, 0x05};
  EXPECT_EQ(MySQLSignIn::rsaPublicKey(pkcs1.span()), pkcs1);

  const struct {
    qv::Bytes input;
    std::optional<qv::Bytes> content;
    std::size_t left;
  } cases[] = {
      {{0x04, 0x02, 1, 2, 9}, qv::Bytes{1, 2}, 1},
      {{0x04, 0x81, 0x01, 7}, qv::Bytes{7}, 0},
      {{0x04, 0x80}, qv::Bytes{}, 0},
      {{0x04, 0x85, 0, 0, 0, 0, 1, 7}, std::nullopt, 8},
      {{0x04, 0x03, 1}, std::nullopt, 3},
      {{0x05, 0x00}, std::nullopt, 2},
      {{0x04}, std::nullopt, 1},
  };
  for (const auto& c : cases) {
    auto cursor = c.input.span();
    const auto content = MySQLSignIn::derElement(0x04, cursor);
    EXPECT_EQ(content ? std::optional<qv::Bytes>(qv::Bytes(*content)) : std::nullopt, c.content);
    EXPECT_EQ(cursor.size(), c.left);
  }
}

TEST(MySQLSignInTest, ThePasswordIsEncryptedForTheServersKey) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(2048), EVP_PKEY_free);
  ASSERT_TRUE(key);
  std::unique_ptr<BIO, decltype(&BIO_free)> memory(BIO_new(BIO_s_mem()), BIO_free);
  ASSERT_EQ(PEM_write_bio_PUBKEY(memory.get(), key.get()), 1);
  char* data = nullptr;
  const auto length = BIO_get_mem_data(memory.get(), &data);
  const std::string pem(data, static_cast<std::size_t>(length));
  ASSERT_NE(pem.find("\n"), std::string::npos);

  const auto encrypted = MySQLSignIn::encryptedPassword("pw", nonce.span(), pem);
  ASSERT_TRUE(encrypted);
  EXPECT_EQ(encrypted->data.size(), 256u);
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                      EVP_PKEY_CTX_free);
  ASSERT_EQ(EVP_PKEY_decrypt_init(context.get()), 1);
  EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_OAEP_PADDING);
  EVP_PKEY_CTX_set_rsa_oaep_md(context.get(), EVP_sha1());
  std::vector<std::uint8_t> plain(256);
  std::size_t plainLength = plain.size();
  ASSERT_EQ(EVP_PKEY_decrypt(context.get(), plain.data(), &plainLength, encrypted->data.data(),
                             encrypted->data.size()),
            1);
  plain.resize(plainLength);
  EXPECT_EQ(plain, (std::vector<std::uint8_t>{'p' ^ 1, 'w' ^ 2, 0 ^ 3}));

  EXPECT_EQ(MySQLSignIn::encryptedPassword("pw", nonce.span(), "-----BEGIN-----\nnot base64!\n"), std::nullopt);
  EXPECT_EQ(MySQLSignIn::encryptedPassword("pw", {}, pem), std::nullopt);
}

// A MySQL 8 server scripted for one sign-in on loopback: it greets with caching_sha2_password, reads
// the handshake response and then plays the steps it was given; every later statement gets an OK.
class ScriptedServer {
 public:
  using Step = std::function<void(ScriptedServer&)>;

  explicit ScriptedServer(std::vector<Step> steps) {
    listener_ = testing::listenOnLoopback(port_);
    done_ = std::async(std::launch::async, [this, steps = std::move(steps)] {
      peer_ = ::accept(listener_, nullptr, nullptr);
      qv::Bytes greeting{10, '8', '.', '0', '.', '3', '6', 0, 1, 0, 0, 0};
      greeting.data.insert(greeting.data.end(), nonce.data.begin(), nonce.data.begin() + 8);
      greeting.data.insert(greeting.data.end(), {0, 0xFF, 0xF7, 255, 2, 0, 0xFF, 0xDF, 21});
      greeting.data.insert(greeting.data.end(), 10, 0);
      greeting.data.insert(greeting.data.end(), nonce.data.begin() + 8, nonce.data.end());
      greeting.data.push_back(0);
      const std::string_view plugin("caching_sha2_password\0", 22);
      greeting.data.insert(greeting.data.end(), plugin.begin(), plugin.end());
      write(greeting);
      response = read();
      for (const auto& step : steps) step(*this);
      while (true) {
        const auto statement = read();
        if (statement.data.empty() || statement.data[0] == 0x01) break;
        write({0, 0, 0, 2, 0, 0, 0});
      }
      ::close(peer_);
    });
  }
  ~ScriptedServer() { ::close(listener_); }

  int port() const { return port_; }
  void finish() { done_.get(); }

  qv::Bytes read() {
    std::array<std::uint8_t, 4> header{};
    if (!readAll(header.data(), 4)) return {};
    sequence_ = static_cast<std::uint8_t>(header[3] + 1);
    qv::Bytes payload{std::vector<std::uint8_t>(header[0] | (header[1] << 8) | (header[2] << 16))};
    if (!readAll(payload.data.data(), payload.data.size())) return {};
    return payload;
  }
  void write(const qv::Bytes& payload) {
    const auto framed = MySQLPacketBuffer::frame(payload.span(), sequence_++);
    (void)::send(peer_, framed.data.data(), framed.data.size(), MSG_NOSIGNAL);
  }

  qv::Bytes response;
  std::vector<qv::Bytes> answers;

 private:
  bool readAll(std::uint8_t* into, std::size_t size) {
    for (std::size_t done = 0; done < size;) {
      const auto got = ::recv(peer_, into + done, size - done, 0);
      if (got <= 0) return false;
      done += static_cast<std::size_t>(got);
    }
    return true;
  }

  int listener_ = -1;
  int peer_ = -1;
  int port_ = 0;
  std::uint8_t sequence_ = 0;
  std::future<void> done_;
};

MySQLSession::Result<std::unique_ptr<MySQLSession>> signInTo(ScriptedServer& server, std::string host,
                                                             std::string password = "pw") {
  const ServerEndpoint endpoint{std::move(host), server.port(), domain::DatabaseEncryption::none, {}};
  const auto secret = qv::SecretBytes::fromText(password);
  return MySQLSession::open(endpoint, "u", &secret, "db", 5s, Clock::now() + 20s);
}

// The scramble sits after the 32 fixed bytes and the user "u\0", behind its length byte.
qv::Bytes scrambleIn(const qv::Bytes& response) {
  const auto length = response.data.at(34);
  return qv::Bytes(std::span(response.data).subspan(35, length));
}

TEST(MySQLScriptedSignInTest, CachingSHA2FastFullSwitchAndRefusals) {
  const auto ok = [](ScriptedServer& server) { server.write({0, 0, 0, 2, 0, 0, 0}); };
  const auto more = [](std::uint8_t step) {
    return [step](ScriptedServer& server) { server.write({0x01, step}); };
  };
  {
    ScriptedServer fast({more(3), ok});
    auto session = signInTo(fast, "127.0.0.1");
    ASSERT_TRUE(session) << ::testing::PrintToString(session.error());
    (*session)->close();
    fast.finish();
    EXPECT_EQ(scrambleIn(fast.response), MySQLSignIn::cachingSHA2Scramble("pw", nonce.span()));
  }
  {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(2048), EVP_PKEY_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> memory(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_PUBKEY(memory.get(), key.get());
    char* data = nullptr;
    const auto length = BIO_get_mem_data(memory.get(), &data);
    qv::Bytes keyAnswer{0x01};
    keyAnswer.data.insert(keyAnswer.data.end(), data, data + length);
    std::vector<std::uint8_t> plain;
    ScriptedServer full({more(4),
                         [&](ScriptedServer& server) {
                           const auto askForKey = server.read();
                           EXPECT_EQ(askForKey, qv::Bytes{0x02});
                           server.write(keyAnswer);
                           const auto encrypted = server.read();
                           std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
                               EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
                           EVP_PKEY_decrypt_init(context.get());
                           EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_OAEP_PADDING);
                           EVP_PKEY_CTX_set_rsa_oaep_md(context.get(), EVP_sha1());
                           plain.resize(256);
                           std::size_t size = plain.size();
                           EVP_PKEY_decrypt(context.get(), plain.data(), &size, encrypted.data.data(),
                                            encrypted.data.size());
                           plain.resize(size);
                         },
                         ok});
    auto session = signInTo(full, "127.0.0.1");
    ASSERT_TRUE(session) << ::testing::PrintToString(session.error());
    (*session)->close();
    full.finish();
    EXPECT_EQ(plain, (std::vector<std::uint8_t>{'p' ^ 1, 'w' ^ 2, 0 ^ 3}));
  }
  {
    const qv::Bytes switched{9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    qv::Bytes request{0xFE};
    const std::string_view name("mysql_native_password\0", 22);
    request.data.insert(request.data.end(), name.begin(), name.end());
    request.data.insert(request.data.end(), switched.data.begin(), switched.data.end());
    request.data.push_back(0);
    qv::Bytes answer;
    ScriptedServer switching({[&](ScriptedServer& server) {
                                server.write(request);
                                answer = server.read();
                              },
                              ok});
    auto session = signInTo(switching, "127.0.0.1");
    ASSERT_TRUE(session) << ::testing::PrintToString(session.error());
    (*session)->close();
    switching.finish();
    EXPECT_EQ(answer, MySQLSignIn::nativePasswordScramble("pw", switched.span()));
  }
  const struct {
    std::vector<ScriptedServer::Step> steps;
    std::string host;
    domain::DatabaseError failure;
  } refusals[] = {
      // Reaches the peer over IPv4 but names no loopback host: the password never leaves in the clear.
      {{more(4)}, "::ffff:127.0.0.1",
       Case::authenticationFailed{"the server needs the full password; connect with TLS to send it"}},
      {{more(7)}, "127.0.0.1", Case::authenticationFailed{"unexpected auth step 7"}},
      {{more(4), [](ScriptedServer& server) { (void)server.read(); server.write({0x01, 'x'}); }}, "127.0.0.1",
       Case::authenticationFailed{"the server's RSA key could not be used"}},
      {{[](ScriptedServer& server) { server.write({0xFE}); }}, "127.0.0.1",
       Case::authenticationFailed{"malformed switch"}},
      {{[](ScriptedServer& server) { server.write({0xFF, 0x15, 0x04, '#', '2', '8', '0', '0', '0', 'n', 'o'}); }},
       "127.0.0.1", Case::authenticationFailed{"no"}},
  };
  for (const auto& c : refusals) {
    ScriptedServer server(c.steps);
    EXPECT_EQ(signInTo(server, c.host).error(), c.failure);
    server.finish();
  }
}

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
