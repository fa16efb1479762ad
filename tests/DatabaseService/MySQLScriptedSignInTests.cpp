// MySQL 8's SHA-256 caching sign-in against a scripted server on loopback: fast, full with the
// RSA-encrypted password, a switch to native passwords, and the refusals.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <future>

#include "DatabaseService/MySQLTestSupport.h"
#include "DatabaseService/mysql/MySQLSession.h"
#include "DatabaseService/mysql/MySQLSignIn.h"
#include "support/ServerProcesses.h"

namespace qv::databases {
namespace {

namespace Case = domain::DatabaseErrorCase;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using test::nonce;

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
    qv::Bytes request;
    request.data.reserve(64);
    request.data.push_back(0xFE);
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
      // A MariaDB account signing in with ed25519 asks for a method this client does not have.
      {{[](ScriptedServer& server) {
         qv::Bytes request{0xFE};
         const std::string_view name("client_ed25519\0", 15);
         request.data.insert(request.data.end(), name.begin(), name.end());
         request.data.insert(request.data.end(), 32, 7);
         server.write(request);
       }},
       "127.0.0.1", Case::authenticationFailed{"unsupported sign-in method client_ed25519"}},
      {{[](ScriptedServer& server) { server.write({0xFF, 0x15, 0x04, '#', '2', '8', '0', '0', '0', 'n', 'o'}); }},
       "127.0.0.1", Case::authenticationFailed{"no"}},
  };
  for (const auto& c : refusals) {
    ScriptedServer server(c.steps);
    EXPECT_EQ(signInTo(server, c.host).error(), c.failure);
    server.finish();
  }
}

}  // namespace
}  // namespace qv::databases
