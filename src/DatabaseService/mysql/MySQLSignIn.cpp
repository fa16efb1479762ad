// MySQL sign-in payloads, scrambles and the RSA-encrypted password.
#include "DatabaseService/mysql/MySQLSignIn.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <memory>
#include <vector>

namespace qv::databases::MySQLSignIn {

namespace Case = domain::DatabaseErrorCase;

namespace {

constexpr std::uint32_t maximumPacket = 16'777'216;

std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

qv::Bytes sha1(std::span<const std::uint8_t> input) {
  qv::Bytes out(std::vector<std::uint8_t>(SHA_DIGEST_LENGTH));
  SHA1(input.data(), input.size(), out.data.data());
  return out;
}

qv::Bytes sha256(std::span<const std::uint8_t> input) {
  qv::Bytes out(std::vector<std::uint8_t>(SHA256_DIGEST_LENGTH));
  ::SHA256(input.data(), input.size(), out.data.data());
  return out;
}

qv::Bytes joined(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  qv::Bytes out(a);
  out.data.insert(out.data.end(), b.begin(), b.end());
  return out;
}

void appendText(std::string_view text, qv::Bytes& out) {
  out.data.insert(out.data.end(), text.begin(), text.end());
  out.data.push_back(0);
}

void appendPrefix(std::uint32_t capabilities, std::uint8_t characterSet, qv::Bytes& out) {
  MySQLPayload::appendUInt32(capabilities, out);
  MySQLPayload::appendUInt32(maximumPacket, out);
  out.data.push_back(characterSet);
  out.data.insert(out.data.end(), 23, 0);
}

bool isLineBreak(char32_t c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// The base64 body of a PEM text: lines without "-----", joined.
std::string pemBody(std::string_view pem) {
  std::string body;
  std::string line;
  const auto finish = [&] {
    if (!line.empty() && line.find("-----") == std::string::npos) body += line;
    line.clear();
  };
  for (std::size_t at = 0; at < pem.size();) {
    const auto byte = static_cast<unsigned char>(pem[at]);
    if (byte < 0x80) {
      if (isLineBreak(byte)) {
        finish();
      } else {
        line.push_back(pem[at]);
      }
      ++at;
      continue;
    }
    // The only breaks beyond ASCII: U+0085 (C2 85), U+2028 and U+2029 (E2 80 A8/A9).
    if (pem.substr(at, 2) == "\xC2\x85") {
      finish();
      at += 2;
    } else if (pem.substr(at, 3) == "\xE2\x80\xA8" || pem.substr(at, 3) == "\xE2\x80\xA9") {
      finish();
      at += 3;
    } else {
      line.push_back(pem[at]);
      ++at;
    }
  }
  finish();
  return body;
}

}  // namespace

std::uint8_t characterSet(const MySQLHandshake& handshake) {
  return handshake.isMariaDB() ? mariaDBCharacterSet : mysqlCharacterSet;
}

qv::Bytes sslRequest(const MySQLHandshake& handshake) {
  qv::Bytes out;
  appendPrefix((handshake.capabilities & announced) | clientSSL, characterSet(handshake), out);
  return out;
}

qv::Bytes handshakeResponse(const MySQLHandshake& handshake, bool tls, std::string_view user,
                            std::span<const std::uint8_t> response, std::string_view database,
                            std::string_view plugin) {
  qv::Bytes out;
  appendPrefix((handshake.capabilities & announced) | (tls ? clientSSL : 0), characterSet(handshake), out);
  appendText(user, out);
  MySQLPayload::appendLengthEncodedInteger(response.size(), out);
  out.data.insert(out.data.end(), response.begin(), response.end());
  appendText(database, out);
  appendText(plugin, out);
  return out;
}

std::expected<qv::Bytes, domain::DatabaseError> authResponse(std::string_view plugin, std::string_view password,
                                                             std::span<const std::uint8_t> nonce) {
  if (plugin == "caching_sha2_password") return cachingSHA2Scramble(password, nonce);
  if (plugin == "mysql_native_password") return nativePasswordScramble(password, nonce);
  return std::unexpected(Case::authenticationFailed{"unsupported sign-in method " + std::string(plugin)});
}

qv::Bytes nativePasswordScramble(std::string_view password, std::span<const std::uint8_t> nonce) {
  if (password.empty()) return {};
  const auto once = sha1(bytesOf(password));
  const auto twice = sha1(once.span());
  return MySQLPayload::xorBytes(once.span(), sha1(joined(nonce, twice.span()).span()).span());
}

qv::Bytes cachingSHA2Scramble(std::string_view password, std::span<const std::uint8_t> nonce) {
  if (password.empty()) return {};
  const auto once = sha256(bytesOf(password));
  const auto twice = sha256(once.span());
  return MySQLPayload::xorBytes(once.span(), sha256(joined(twice.span(), nonce).span()).span());
}

std::optional<std::span<const std::uint8_t>> derElement(std::uint8_t tag, std::span<const std::uint8_t>& cursor) {
  if (cursor.size() < 2 || cursor[0] != tag) return std::nullopt;
  std::size_t at = 2;
  std::uint64_t length = cursor[1];
  if (length >= 0x80) {
    const auto count = static_cast<std::size_t>(length - 0x80);
    if (count > 4 || cursor.size() < 2 + count) return std::nullopt;
    length = 0;
    for (std::size_t index = 0; index < count; ++index) length = (length << 8) | cursor[2 + index];
    at += count;
  }
  if (length > cursor.size() - at) return std::nullopt;
  const auto content = cursor.subspan(at, static_cast<std::size_t>(length));
  cursor = cursor.subspan(at + static_cast<std::size_t>(length));
  return content;
}

qv::Bytes rsaPublicKey(std::span<const std::uint8_t> der) {
  auto cursor = der;
  if (auto sequence = derElement(0x30, cursor)) {
    auto inner = *sequence;
    if (derElement(0x30, inner)) {
      if (const auto bits = derElement(0x03, inner); bits && !bits->empty() && (*bits)[0] == 0x00)
        return qv::Bytes(bits->subspan(1));
    }
  }
  return qv::Bytes(der);
}

std::optional<qv::Bytes> encryptedPassword(std::string_view password, std::span<const std::uint8_t> nonce,
                                           std::string_view publicKeyPEM) {
  const auto der = qv::base64Decode(pemBody(publicKeyPEM));
  if (!der) return std::nullopt;
  const auto key = rsaPublicKey(der->span());
  const unsigned char* start = key.data.data();
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> publicKey(
      d2i_PublicKey(EVP_PKEY_RSA, nullptr, &start, static_cast<long>(key.data.size())), EVP_PKEY_free);
  if (!publicKey || nonce.empty()) return std::nullopt;
  qv::Bytes plain(bytesOf(password));
  plain.data.push_back(0);
  for (std::size_t index = 0; index < plain.data.size(); ++index) plain.data[index] ^= nonce[index % nonce.size()];
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new(publicKey.get(), nullptr),
                                                                      EVP_PKEY_CTX_free);
  if (!context || EVP_PKEY_encrypt_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
      EVP_PKEY_CTX_set_rsa_oaep_md(context.get(), EVP_sha1()) != 1)
    return std::nullopt;
  std::size_t length = 0;
  if (EVP_PKEY_encrypt(context.get(), nullptr, &length, plain.data.data(), plain.data.size()) != 1)
    return std::nullopt;
  qv::Bytes out{std::vector<std::uint8_t>(length)};
  if (EVP_PKEY_encrypt(context.get(), out.data.data(), &length, plain.data.data(), plain.data.size()) != 1)
    return std::nullopt;
  out.data.resize(length);
  return out;
}

}  // namespace qv::databases::MySQLSignIn
