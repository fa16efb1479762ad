// The pieces of a MySQL sign-in that need no connection: the capability flags the client announces, the
// SSL request and handshake response payloads, the two supported password scrambles, and the password
// encrypted with the server's RSA key for a full authentication without TLS.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "DatabaseService/mysql/MySQLPackets.h"
#include "core/Bytes.h"
#include "domain/ResourceDatabase.h"

namespace qv::databases::MySQLSignIn {

inline constexpr std::uint32_t clientSSL = 0x800;
// Long password, connect with database, protocol 4.1, transactions, secure connection, plugin
// authentication and length-encoded client data; never multiple statements, results or local files.
inline constexpr std::uint32_t announced = 0x28A209;
// utf8mb4 with its default collation on MySQL 8, and utf8mb4_general_ci, which MariaDB knows.
inline constexpr std::uint8_t mysqlCharacterSet = 255;
inline constexpr std::uint8_t mariaDBCharacterSet = 45;

std::uint8_t characterSet(const MySQLHandshake& handshake);
// The 32 bytes asking the server to switch to TLS.
qv::Bytes sslRequest(const MySQLHandshake& handshake);
qv::Bytes handshakeResponse(const MySQLHandshake& handshake, bool tls, std::string_view user,
                            std::span<const std::uint8_t> response, std::string_view database,
                            std::string_view plugin);

// authenticationFailed for a plugin other than the two supported.
std::expected<qv::Bytes, domain::DatabaseError> authResponse(std::string_view plugin, std::string_view password,
                                                             std::span<const std::uint8_t> nonce);
qv::Bytes nativePasswordScramble(std::string_view password, std::span<const std::uint8_t> nonce);
qv::Bytes cachingSHA2Scramble(std::string_view password, std::span<const std::uint8_t> nonce);
// The password and a 0 byte, XORed with the nonce, under RSA-OAEP-SHA1; none when the key is unusable.
std::optional<qv::Bytes> encryptedPassword(std::string_view password, std::span<const std::uint8_t> nonce,
                                           std::string_view publicKeyPEM);
// The PKCS #1 key inside a SubjectPublicKeyInfo, or the input as it is.
qv::Bytes rsaPublicKey(std::span<const std::uint8_t> der);
// One DER element of the tag at the cursor, which moves past it; none when it is not there whole.
std::optional<std::span<const std::uint8_t>> derElement(std::uint8_t tag, std::span<const std::uint8_t>& cursor);

}  // namespace qv::databases::MySQLSignIn
