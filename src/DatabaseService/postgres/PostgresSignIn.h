// The answers to a PostgreSQL server's sign-in requests: the MD5 response and the client side of a
// SCRAM-SHA-256 exchange without channel binding, with its checks of the server's messages.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "core/Bytes.h"

namespace qv::databases {

// "md5" and the hexadecimal MD5 of (the hexadecimal MD5 of password and user) and the salt.
std::string postgresMD5Response(std::string_view user, std::span<const std::uint8_t> password,
                                std::span<const std::uint8_t> salt);
// The body of a PasswordMessage: the text and one zero byte.
qv::Bytes postgresPasswordMessage(std::span<const std::uint8_t> password);

namespace PostgresSCRAMFailureCase {
// Outside 1...1,000,000: the bound on the work a server can ask of this computer for one sign-in.
struct iterationCount {
  std::int64_t count = 0;
  friend bool operator==(const iterationCount&, const iterationCount&) = default;
};
struct malformedServerFirst {
  friend bool operator==(const malformedServerFirst&, const malformedServerFirst&) = default;
};
struct nonceMismatch {
  friend bool operator==(const nonceMismatch&, const nonceMismatch&) = default;
};
struct malformedServerFinal {
  friend bool operator==(const malformedServerFinal&, const malformedServerFinal&) = default;
};
struct serverSignatureMismatch {
  friend bool operator==(const serverSignatureMismatch&, const serverSignatureMismatch&) = default;
};
}  // namespace PostgresSCRAMFailureCase

using PostgresSCRAMFailure =
    std::variant<PostgresSCRAMFailureCase::iterationCount, PostgresSCRAMFailureCase::malformedServerFirst,
                 PostgresSCRAMFailureCase::nonceMismatch, PostgresSCRAMFailureCase::malformedServerFinal,
                 PostgresSCRAMFailureCase::serverSignatureMismatch>;

// The case name, the count in parentheses for iterationCount: "iterationCount(0)", "nonceMismatch".
std::string describe(const PostgresSCRAMFailure& failure);

// The client's state of one exchange. The password is wiped with the object.
class PostgresSCRAM {
 public:
  // A nonce of 18 random bytes from the system's secure source, as base64.
  PostgresSCRAM(std::string user, qv::SecretBytes password);
  PostgresSCRAM(std::string user, qv::SecretBytes password, std::string clientNonce);

  struct ClientFinal {
    std::string message;
    qv::Bytes serverSignature;
  };

  const std::string& clientNonce() const { return clientNonce_; }
  // "n=<user with = and , escaped>,r=<nonce>".
  std::string clientFirstBare() const;
  // The SASLInitialResponse data: "n,," and the client-first-bare message.
  qv::Bytes initialResponse() const;
  std::expected<ClientFinal, PostgresSCRAMFailure> clientFinal(std::string_view serverFirst) const;
  static std::expected<void, PostgresSCRAMFailure> verifyServerFinal(std::string_view serverFinal,
                                                                     std::span<const std::uint8_t> expected);

 private:
  std::string user_;
  qv::SecretBytes password_;
  std::string clientNonce_;
};

}  // namespace qv::databases
