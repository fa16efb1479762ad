// MySQL sign-in payloads: the scrambles, the handshake responses, the DER of the server's key and the
// RSA-encrypted password.
#include "DatabaseService/mysql/MySQLSignIn.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <array>

#include <fmt/format.h>

#include "DatabaseService/MySQLTestSupport.h"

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

using test::nonce;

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

}  // namespace
}  // namespace qv::databases
