// Test key pairs over OpenSSL.
#include "support/TestSigningKey.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <vector>

namespace qv::test {

struct TestSigningKey::Pair {
  EVP_PKEY* key = nullptr;
  ~Pair() { EVP_PKEY_free(key); }
};

TestSigningKey::TestSigningKey() : pair_(std::make_unique<Pair>()) {
  pair_->key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (!pair_->key) std::abort();
  std::size_t length = 32;
  std::vector<std::uint8_t> raw(length);
  if (EVP_PKEY_get_raw_public_key(pair_->key, raw.data(), &length) != 1) std::abort();
  publicKey_ = Bytes(std::move(raw));
}

TestSigningKey::~TestSigningKey() = default;
TestSigningKey::TestSigningKey(TestSigningKey&&) noexcept = default;
TestSigningKey& TestSigningKey::operator=(TestSigningKey&&) noexcept = default;

std::string TestSigningKey::publicKeyBase64() const {
  return base64Encode(publicKey_.span());
}

Bytes TestSigningKey::sign(std::span<const std::uint8_t> message) const {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  std::vector<std::uint8_t> signature(64);
  std::size_t length = signature.size();
  const bool signed_ =
      context && EVP_DigestSignInit(context, nullptr, nullptr, nullptr, pair_->key) == 1 &&
      EVP_DigestSign(context, signature.data(), &length, message.data(), message.size()) == 1;
  EVP_MD_CTX_free(context);
  if (!signed_) std::abort();
  return Bytes(std::move(signature));
}

Bytes TestSigningKey::sign(std::string_view message) const {
  return sign(std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()));
}

}  // namespace qv::test
