// MD5 and SCRAM-SHA-256 answers for PostgreSQL sign-in.
#include "DatabaseService/postgres/PostgresSignIn.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <map>
#include <vector>

#include <fmt/format.h>

#include "DatabaseService/DatabaseSQL.h"

namespace qv::databases {
namespace {

namespace Failure = PostgresSCRAMFailureCase;
using Digest = std::array<std::uint8_t, 32>;

std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string md5Hex(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) {
  std::vector<std::uint8_t> input(first.begin(), first.end());
  input.insert(input.end(), second.begin(), second.end());
  std::array<std::uint8_t, 16> digest{};
  unsigned int length = 0;
  const bool done = EVP_Digest(input.data(), input.size(), digest.data(), &length, EVP_md5(), nullptr) == 1;
  OPENSSL_cleanse(input.data(), input.size());
  if (!done) std::abort();
  return DatabaseSQL::hexDigits(digest);
}

Digest hmac(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message) {
  Digest out{};
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), message.data(), message.size(), out.data(),
           &length) == nullptr)
    std::abort();
  return out;
}

// SCRAM attributes: pieces between commas, "name=value", later names replacing earlier ones.
std::map<std::string, std::string, std::less<>> attributes(std::string_view text) {
  std::map<std::string, std::string, std::less<>> result;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto comma = std::min(text.find(',', start), text.size());
    const auto piece = text.substr(start, comma - start);
    const auto equals = piece.find('=');
    if (equals != std::string_view::npos && equals > 0)
      result.insert_or_assign(std::string(piece.substr(0, equals)), std::string(piece.substr(equals + 1)));
    start = comma + 1;
  }
  return result;
}

// An optional sign, then digits only, within the 64-bit range.
std::optional<std::int64_t> decimalNumber(std::string_view text) {
  const bool signed_ = !text.empty() && (text[0] == '+' || text[0] == '-');
  const auto digits = text.substr(signed_ ? 1 : 0);
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  const auto number = text[0] == '+' ? digits : text;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

// ASCII passwords as they are; anything else in normalisation form KC.
std::string passwordBytes(std::span<const std::uint8_t> password) {
  const std::string_view text(reinterpret_cast<const char*>(password.data()), password.size());
  if (std::all_of(password.begin(), password.end(), [](std::uint8_t byte) { return byte < 0x80; }))
    return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  const auto* normalizer = icu::Normalizer2::getNFKCInstance(status);
  if (U_FAILURE(status)) return std::string(text);
  auto unicode =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  auto normalized = normalizer->normalize(unicode, status);
  std::string out;
  if (U_FAILURE(status)) return std::string(text);
  normalized.toUTF8String(out);
  return out;
}

template <class Text>
void wipe(Text& text) {
  OPENSSL_cleanse(text.data(), text.size());
}

}  // namespace

std::string postgresMD5Response(std::string_view user, std::span<const std::uint8_t> password,
                                std::span<const std::uint8_t> salt) {
  auto inner = md5Hex(password, bytesOf(user));
  auto outer = md5Hex(bytesOf(inner), salt);
  wipe(inner);
  return "md5" + outer;
}

qv::Bytes postgresPasswordMessage(std::span<const std::uint8_t> password) {
  qv::Bytes body(password);
  body.data.push_back(0);
  return body;
}

std::string describe(const PostgresSCRAMFailure& failure) {
  return std::visit(
      [](const auto& value) -> std::string {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, Failure::iterationCount>)
          return fmt::format("iterationCount({})", value.count);
        else if constexpr (std::is_same_v<T, Failure::malformedServerFirst>)
          return "malformedServerFirst";
        else if constexpr (std::is_same_v<T, Failure::nonceMismatch>)
          return "nonceMismatch";
        else if constexpr (std::is_same_v<T, Failure::malformedServerFinal>)
          return "malformedServerFinal";
        else
          return "serverSignatureMismatch";
      },
      failure);
}

PostgresSCRAM::PostgresSCRAM(std::string user, qv::SecretBytes password)
    : user_(std::move(user)), password_(std::move(password)) {
  std::array<std::uint8_t, 18> nonce{};
  if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) std::abort();
  clientNonce_ = qv::base64Encode(nonce);
}

PostgresSCRAM::PostgresSCRAM(std::string user, qv::SecretBytes password, std::string clientNonce)
    : user_(std::move(user)), password_(std::move(password)), clientNonce_(std::move(clientNonce)) {}

std::string PostgresSCRAM::clientFirstBare() const {
  std::string escaped;
  for (const char c : user_) {
    if (c == '=')
      escaped += "=3D";
    else if (c == ',')
      escaped += "=2C";
    else
      escaped.push_back(c);
  }
  return "n=" + escaped + ",r=" + clientNonce_;
}

qv::Bytes PostgresSCRAM::initialResponse() const {
  return qv::Bytes::fromText("n,," + clientFirstBare());
}

std::expected<PostgresSCRAM::ClientFinal, PostgresSCRAMFailure> PostgresSCRAM::clientFinal(
    std::string_view serverFirst) const {
  const auto parsed = attributes(serverFirst);
  const auto nonce = parsed.find("r");
  if (nonce == parsed.end()) return std::unexpected(Failure::malformedServerFirst{});
  const auto saltText = parsed.find("s");
  if (saltText == parsed.end()) return std::unexpected(Failure::malformedServerFirst{});
  const auto salt = qv::base64Decode(saltText->second);
  if (!salt) return std::unexpected(Failure::malformedServerFirst{});
  const auto countText = parsed.find("i");
  if (countText == parsed.end()) return std::unexpected(Failure::malformedServerFirst{});
  const auto count = decimalNumber(countText->second);
  if (!count) return std::unexpected(Failure::malformedServerFirst{});
  const auto& combined = nonce->second;
  // Counted in characters: the client nonce is ASCII, so a longer server nonce has more bytes too.
  if (!combined.starts_with(clientNonce_) || combined.size() <= clientNonce_.size())
    return std::unexpected(Failure::nonceMismatch{});
  if (*count < 1 || *count > 1'000'000) return std::unexpected(Failure::iterationCount{*count});

  auto password = passwordBytes(password_.reveal());
  Digest salted{};
  const bool derived = PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt->begin(),
                                         static_cast<int>(salt->size()), static_cast<int>(*count),
                                         EVP_sha256(), static_cast<int>(salted.size()), salted.data()) == 1;
  wipe(password);
  if (!derived) std::abort();
  auto clientKey = hmac(salted, bytesOf("Client Key"));
  Digest storedKey{};
  SHA256(clientKey.data(), clientKey.size(), storedKey.data());
  const std::string withoutProof = "c=biws,r=" + combined;
  const std::string authMessage = clientFirstBare() + "," + std::string(serverFirst) + "," + withoutProof;
  const auto clientSignature = hmac(storedKey, bytesOf(authMessage));
  Digest proof{};
  for (std::size_t index = 0; index < proof.size(); ++index)
    proof[index] = clientKey[index] ^ clientSignature[index];
  const auto serverKey = hmac(salted, bytesOf("Server Key"));
  const auto serverSignature = hmac(serverKey, bytesOf(authMessage));
  wipe(salted);
  wipe(clientKey);
  return ClientFinal{withoutProof + ",p=" + qv::base64Encode(proof), qv::Bytes(std::span(serverSignature))};
}

std::expected<void, PostgresSCRAMFailure> PostgresSCRAM::verifyServerFinal(
    std::string_view serverFinal, std::span<const std::uint8_t> expected) {
  const auto parsed = attributes(serverFinal);
  if (parsed.contains("e")) return std::unexpected(Failure::malformedServerFinal{});
  const auto verifier = parsed.find("v");
  if (verifier == parsed.end()) return std::unexpected(Failure::malformedServerFinal{});
  const auto signature = qv::base64Decode(verifier->second);
  if (!signature) return std::unexpected(Failure::malformedServerFinal{});
  if (signature->size() != expected.size() ||
      CRYPTO_memcmp(signature->begin(), expected.data(), expected.size()) != 0)
    return std::unexpected(Failure::serverSignatureMismatch{});
  return {};
}

}  // namespace qv::databases
