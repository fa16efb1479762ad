// PostgreSQL sign-in answers: the MD5 response and the SCRAM-SHA-256 client with its checks.
#include "DatabaseService/postgres/PostgresSignIn.h"

#include <gtest/gtest.h>

namespace qv::databases {
namespace {

namespace Failure = PostgresSCRAMFailureCase;

// The published SCRAM-SHA-256 example exchange.
constexpr std::string_view clientNonce = "rOprNGfwEbeRWgbNEkqO";
constexpr std::string_view serverNonce = "rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0";
constexpr std::string_view serverFirst =
    "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096";

PostgresSCRAM scram(std::string user = "user", std::string_view password = "pencil") {
  return PostgresSCRAM(std::move(user), qv::SecretBytes::fromText(password), std::string(clientNonce));
}

std::string first(std::string_view nonce, std::string_view salt, std::string_view count) {
  return "r=" + std::string(nonce) + ",s=" + std::string(salt) + ",i=" + std::string(count);
}

TEST(PostgresSignInTest, PublishedExchangeMatches) {
  const auto client = scram();
  EXPECT_EQ(client.clientFirstBare(), "n=user,r=rOprNGfwEbeRWgbNEkqO");
  EXPECT_EQ(client.initialResponse(), qv::Bytes::fromText("n,,n=user,r=rOprNGfwEbeRWgbNEkqO"));
  const auto final = client.clientFinal(serverFirst);
  ASSERT_TRUE(final);
  EXPECT_EQ(final->message,
            "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,p=dHzbZapWIk4jUhN+"
            "Ute9ytag9zjfMHgsqmmiz7AndVQ=");
  EXPECT_EQ(qv::base64Encode(final->serverSignature.span()), "6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=");
  EXPECT_TRUE(PostgresSCRAM::verifyServerFinal("v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=",
                                               final->serverSignature.span()));
  // Attributes in another order, with an extension, give the same answer.
  const auto reordered = client.clientFinal(
      std::string("x=ext,i=4096,") + std::string(serverFirst.substr(0, 52)) + ",s=W22ZaJ0SNY7soEsUEjb6gQ==");
  ASSERT_TRUE(reordered);
  EXPECT_EQ(reordered->message.substr(0, 60), final->message.substr(0, 60));
}

TEST(PostgresSignInTest, ServerFirstIsCheckedInOrder) {
  const std::string salt = "W22ZaJ0SNY7soEsUEjb6gQ==";
  const struct {
    std::string serverFirst;
    std::optional<PostgresSCRAMFailure> failure;
  } cases[] = {
      {first(serverNonce, salt, "1"), std::nullopt},
      {first(serverNonce, salt, "1000000"), std::nullopt},
      {first(serverNonce, salt, "+1"), std::nullopt},
      {first(serverNonce, salt, "0"), Failure::iterationCount{0}},
      {first(serverNonce, salt, "1000001"), Failure::iterationCount{1'000'001}},
      {first(serverNonce, salt, "-5"), Failure::iterationCount{-5}},
      {first(serverNonce, salt, "4096x"), Failure::malformedServerFirst{}},
      {first(serverNonce, salt, "+-1"), Failure::malformedServerFirst{}},
      {first(serverNonce, "W22Z aJ0SNY7soEsUEjb6gQ==", "4096"), Failure::malformedServerFirst{}},
      {first("foreign", "W22Z aJ0SNY7soEsUEjb6gQ==", "4096"), Failure::malformedServerFirst{}},
      {"s=" + salt + ",i=4096", Failure::malformedServerFirst{}},
      {first(clientNonce, salt, "4096"), Failure::nonceMismatch{}},
      {first("x" + std::string(serverNonce), salt, "4096"), Failure::nonceMismatch{}},
      {first(serverNonce, salt, "0") + ",r=" + std::string(clientNonce), Failure::nonceMismatch{}},
  };
  for (const auto& c : cases) {
    const auto result = scram().clientFinal(c.serverFirst);
    if (c.failure)
      EXPECT_EQ(result.error(), *c.failure) << c.serverFirst;
    else
      EXPECT_TRUE(result) << c.serverFirst;
  }
  EXPECT_EQ(describe(Failure::iterationCount{0}), "iterationCount(0)");
  EXPECT_EQ(describe(Failure::nonceMismatch{}), "nonceMismatch");
}

TEST(PostgresSignInTest, ServerFinalMustProveThePassword) {
  const auto final = scram().clientFinal(serverFirst);
  ASSERT_TRUE(final);
  const auto good = "v=" + qv::base64Encode(final->serverSignature.span());
  const auto shortened = "v=" + qv::base64Encode(final->serverSignature.span().first(31));
  auto flipped = final->serverSignature;
  flipped.data[31] ^= 1;
  const struct {
    std::string serverFinal;
    PostgresSCRAMFailure failure;
  } cases[] = {
      {"e=other-error," + good, Failure::malformedServerFinal{}},
      {"x=1", Failure::malformedServerFinal{}},
      {"v=not base64", Failure::malformedServerFinal{}},
      {shortened, Failure::serverSignatureMismatch{}},
      {"v=" + qv::base64Encode(flipped.span()), Failure::serverSignatureMismatch{}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PostgresSCRAM::verifyServerFinal(c.serverFinal, final->serverSignature.span()).error(),
              c.failure)
        << c.serverFinal;
}

TEST(PostgresSignInTest, UserIsEscapedAndPasswordNormalisedOnlyBeyondAscii) {
  EXPECT_EQ(scram("a=b,c").clientFirstBare(), "n=a=3Db=2Cc,r=rOprNGfwEbeRWgbNEkqO");
  const auto proof = [](std::string_view password) {
    return scram("user", password).clientFinal(serverFirst)->message;
  };
  // A fullwidth letter derives as its plain form; ASCII with line breaks is taken byte for byte.
  EXPECT_EQ(proof("pencil\uFF21"), proof("pencilA"));
  EXPECT_NE(proof("pen\r\ncil"), proof("pencil"));
  EXPECT_EQ(scram().clientNonce().size(), 20u);
  EXPECT_EQ(PostgresSCRAM("u", qv::SecretBytes::fromText("p")).clientNonce().size(), 24u);
}

TEST(PostgresSignInTest, MD5AnswerAndPasswordMessage) {
  const auto salt = qv::Bytes{1, 2, 3, 4};
  // md5(md5("secret" "alice") then the salt), computed independently.
  const auto response = postgresMD5Response("alice", qv::Bytes::fromText("secret").span(), salt.span());
  EXPECT_EQ(response, "md598a0412b9c31436fc53776e863350083");
  EXPECT_NE(response, postgresMD5Response("alice", qv::Bytes::fromText("secreT").span(), salt.span()));
  EXPECT_EQ(postgresPasswordMessage(qv::Bytes::fromText("pw").span()), (qv::Bytes{'p', 'w', 0}));
}

}  // namespace
}  // namespace qv::databases
