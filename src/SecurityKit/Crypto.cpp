// libcrypto behind the fixed byte forms of the protocol. Every library failure becomes an absent value.
#include "SecurityKit/Crypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/params.h>
#include <openssl/x509.h>

#include <memory>
#include <vector>

#include "core/Uuid.h"

namespace qv::security::crypto {
namespace {

template <auto Free>
struct Deleter {
  template <class T>
  void operator()(T* pointer) const {
    Free(pointer);
  }
};

using BigNumber = std::unique_ptr<BIGNUM, Deleter<BN_clear_free>>;
using Group = std::unique_ptr<EC_GROUP, Deleter<EC_GROUP_free>>;
using Point = std::unique_ptr<EC_POINT, Deleter<EC_POINT_free>>;
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using KeyContext = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX_free>>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>>;
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX_free>>;
using Signature = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG_free>>;
using ParamBuilder = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM_free>>;
using Kdf = std::unique_ptr<EVP_KDF, Deleter<EVP_KDF_free>>;
using KdfContext = std::unique_ptr<EVP_KDF_CTX, Deleter<EVP_KDF_CTX_free>>;
using Pkcs8 = std::unique_ptr<PKCS8_PRIV_KEY_INFO, Deleter<PKCS8_PRIV_KEY_INFO_free>>;

constexpr const char* curveName = "prime256v1";

const EC_GROUP* curve() {
  // Built once; EC_GROUP is safe to share for reading.
  static const Group group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
  return group.get();
}

BigNumber validScalar(ByteView scalar) {
  if (scalar.size() != scalarLength) return nullptr;
  BigNumber number(BN_bin2bn(scalar.data(), static_cast<int>(scalar.size()), nullptr));
  if (!number || BN_is_zero(number.get()) || BN_cmp(number.get(), EC_GROUP_get0_order(curve())) >= 0)
    return nullptr;
  return number;
}

Point pointOf(ByteView publicKey) {
  if (publicKey.size() != publicKeyLength || publicKey[0] != 0x04) return nullptr;
  Point point(EC_POINT_new(curve()));
  // oct2point refuses a point that is not on the curve.
  if (!point || EC_POINT_oct2point(curve(), point.get(), publicKey.data(), publicKey.size(), nullptr) != 1)
    return nullptr;
  if (EC_POINT_is_at_infinity(curve(), point.get())) return nullptr;
  return point;
}

Key keyFromParts(const BIGNUM* privateNumber, ByteView publicKey) {
  ParamBuilder builder(OSSL_PARAM_BLD_new());
  if (!builder) return nullptr;
  if (OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, curveName, 0) != 1)
    return nullptr;
  if (OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, publicKey.data(),
                                       publicKey.size()) != 1)
    return nullptr;
  if (privateNumber && OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, privateNumber) != 1)
    return nullptr;
  Params params(OSSL_PARAM_BLD_to_param(builder.get()));
  if (!params) return nullptr;
  KeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  if (!context || EVP_PKEY_fromdata_init(context.get()) != 1) return nullptr;
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_fromdata(context.get(), &key, privateNumber ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY,
                        params.get()) != 1)
    return nullptr;
  return Key(key);
}

Key privateKey(ByteView scalar) {
  auto number = validScalar(scalar);
  if (!number) return nullptr;
  auto publicKey = publicKeyOf(scalar);
  if (!publicKey) return nullptr;
  return keyFromParts(number.get(), publicKey->span());
}

Key publicKey(ByteView publicKey) {
  if (!pointOf(publicKey)) return nullptr;
  return keyFromParts(nullptr, publicKey);
}

}  // namespace

void prepare() {
  OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
  EVP_MD_free(EVP_MD_fetch(nullptr, "SHA2-256", nullptr));
}

qv::Bytes sha256(ByteView message) {
  std::vector<std::uint8_t> digest(32);
  unsigned int length = 0;
  if (EVP_Digest(message.data(), message.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
    std::abort();  // SHA-256 has no failure short of a broken library.
  return qv::Bytes(std::move(digest));
}

qv::Bytes hmacSha256(ByteView key, ByteView message) {
  std::vector<std::uint8_t> code(32);
  unsigned int length = 0;
  static const std::uint8_t empty = 0;
  if (!HMAC(EVP_sha256(), key.empty() ? &empty : key.data(), static_cast<int>(key.size()),
            message.empty() ? &empty : message.data(), message.size(), code.data(), &length))
    std::abort();
  return qv::Bytes(std::move(code));
}

std::optional<qv::SecretBytes> hkdfSha256(ByteView inputKey, ByteView salt, ByteView info,
                                          std::size_t length) {
  Kdf kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  if (!kdf) return std::nullopt;
  KdfContext context(EVP_KDF_CTX_new(kdf.get()));
  if (!context) return std::nullopt;
  char digest[] = "SHA256";
  std::uint8_t none = 0;
  auto octets = [&](const char* name, ByteView bytes) {
    return OSSL_PARAM_construct_octet_string(
        name, bytes.empty() ? &none : const_cast<std::uint8_t*>(bytes.data()), bytes.size());
  };
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
                         octets(OSSL_KDF_PARAM_KEY, inputKey), octets(OSSL_KDF_PARAM_SALT, salt),
                         octets(OSSL_KDF_PARAM_INFO, info), OSSL_PARAM_construct_end()};
  std::vector<std::uint8_t> out(length);
  if (EVP_KDF_derive(context.get(), out.data(), out.size(), params) != 1) return std::nullopt;
  qv::SecretBytes result(out);
  OPENSSL_cleanse(out.data(), out.size());
  return result;
}

std::optional<qv::Bytes> aesGcmSeal(ByteView key, ByteView nonce, ByteView plaintext,
                                    ByteView additionalData) {
  if (key.size() != 32 || nonce.size() != gcmNonceLength) return std::nullopt;
  CipherContext context(EVP_CIPHER_CTX_new());
  if (!context ||
      EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1)
    return std::nullopt;
  int length = 0;
  if (!additionalData.empty() && EVP_EncryptUpdate(context.get(), nullptr, &length, additionalData.data(),
                                                   static_cast<int>(additionalData.size())) != 1)
    return std::nullopt;
  std::vector<std::uint8_t> out(plaintext.size() + gcmTagLength);
  int written = 0;
  if (!plaintext.empty()) {
    if (EVP_EncryptUpdate(context.get(), out.data(), &length, plaintext.data(),
                          static_cast<int>(plaintext.size())) != 1)
      return std::nullopt;
    written = length;
  }
  if (EVP_EncryptFinal_ex(context.get(), out.data() + written, &length) != 1) return std::nullopt;
  written += length;
  if (static_cast<std::size_t>(written) != plaintext.size()) return std::nullopt;
  if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(gcmTagLength),
                          out.data() + written) != 1)
    return std::nullopt;
  return qv::Bytes(std::move(out));
}

std::optional<qv::Bytes> aesGcmOpen(ByteView key, ByteView nonce, ByteView ciphertextAndTag,
                                    ByteView additionalData) {
  if (key.size() != 32 || nonce.size() != gcmNonceLength || ciphertextAndTag.size() < gcmTagLength)
    return std::nullopt;
  const auto ciphertext = ciphertextAndTag.first(ciphertextAndTag.size() - gcmTagLength);
  std::vector<std::uint8_t> tag(ciphertextAndTag.end() - gcmTagLength, ciphertextAndTag.end());
  CipherContext context(EVP_CIPHER_CTX_new());
  if (!context ||
      EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1)
    return std::nullopt;
  int length = 0;
  if (!additionalData.empty() && EVP_DecryptUpdate(context.get(), nullptr, &length, additionalData.data(),
                                                   static_cast<int>(additionalData.size())) != 1)
    return std::nullopt;
  std::vector<std::uint8_t> out(ciphertext.size() + 16);
  int written = 0;
  if (!ciphertext.empty()) {
    if (EVP_DecryptUpdate(context.get(), out.data(), &length, ciphertext.data(),
                          static_cast<int>(ciphertext.size())) != 1)
      return std::nullopt;
    written = length;
  }
  if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag.size()), tag.data()) != 1)
    return std::nullopt;
  if (EVP_DecryptFinal_ex(context.get(), out.data() + written, &length) != 1) {
    OPENSSL_cleanse(out.data(), out.size());
    return std::nullopt;
  }
  written += length;
  out.resize(static_cast<std::size_t>(written));
  return qv::Bytes(std::move(out));
}

void wipe(std::span<std::uint8_t> bytes) {
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

void appendLengthPrefixed(std::vector<std::uint8_t>& out, ByteView block) {
  qv::putBigEndian(out, static_cast<std::uint32_t>(block.size()));
  out.insert(out.end(), block.begin(), block.end());
}

bool constantTimeEqual(ByteView a, ByteView b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

qv::SecretBytes generateScalar() {
  std::vector<std::uint8_t> candidate(scalarLength);
  for (;;) {
    qv::randomBytes(candidate);
    // Rejection keeps the scalar uniform below the order; a retry is needed with probability ~2^-32.
    if (validScalar(candidate)) break;
  }
  qv::SecretBytes scalar(candidate);
  OPENSSL_cleanse(candidate.data(), candidate.size());
  return scalar;
}

std::optional<qv::Bytes> publicKeyOf(ByteView scalar) {
  auto number = validScalar(scalar);
  if (!number) return std::nullopt;
  Point point(EC_POINT_new(curve()));
  if (!point || EC_POINT_mul(curve(), point.get(), number.get(), nullptr, nullptr, nullptr) != 1)
    return std::nullopt;
  std::vector<std::uint8_t> out(publicKeyLength);
  if (EC_POINT_point2oct(curve(), point.get(), POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(),
                         nullptr) != publicKeyLength)
    return std::nullopt;
  return qv::Bytes(std::move(out));
}

bool isPublicKey(ByteView publicKey) {
  return static_cast<bool>(pointOf(publicKey));
}

std::optional<qv::Bytes> sign(ByteView scalar, ByteView message) {
  auto key = privateKey(scalar);
  if (!key) return std::nullopt;
  DigestContext context(EVP_MD_CTX_new());
  if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
    return std::nullopt;
  std::size_t length = 0;
  if (EVP_DigestSign(context.get(), nullptr, &length, message.data(), message.size()) != 1)
    return std::nullopt;
  std::vector<std::uint8_t> der(length);
  if (EVP_DigestSign(context.get(), der.data(), &length, message.data(), message.size()) != 1)
    return std::nullopt;
  der.resize(length);
  return rawSignature(der);
}

bool verify(ByteView publicKeyBytes, ByteView message, ByteView signature) {
  auto key = publicKey(publicKeyBytes);
  if (!key) return false;
  auto der = derSignature(signature);
  if (!der) return false;
  DigestContext context(EVP_MD_CTX_new());
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
    return false;
  return EVP_DigestVerify(context.get(), der->begin(), der->size(), message.data(), message.size()) == 1;
}

namespace {

Key ed25519Key(ByteView publicKey) {
  if (publicKey.size() != ed25519PublicKeyLength) return nullptr;
  return Key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()));
}

}  // namespace

bool isEd25519PublicKey(ByteView publicKey) {
  return static_cast<bool>(ed25519Key(publicKey));
}

bool verifyEd25519(ByteView publicKey, ByteView message, ByteView signature) {
  auto key = ed25519Key(publicKey);
  if (!key || signature.size() != ed25519SignatureLength) return false;
  DigestContext context(EVP_MD_CTX_new());
  // Ed25519 hashes the message itself: no digest is named.
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return false;
  return EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(),
                          message.size()) == 1;
}

std::optional<qv::SecretBytes> agree(ByteView scalar, ByteView peerPublicKey) {
  auto own = privateKey(scalar);
  auto peer = publicKey(peerPublicKey);
  if (!own || !peer) return std::nullopt;
  KeyContext context(EVP_PKEY_CTX_new_from_pkey(nullptr, own.get(), nullptr));
  if (!context || EVP_PKEY_derive_init(context.get()) != 1 ||
      EVP_PKEY_derive_set_peer(context.get(), peer.get()) != 1)
    return std::nullopt;
  std::size_t length = 0;
  if (EVP_PKEY_derive(context.get(), nullptr, &length) != 1 || length != 32) return std::nullopt;
  std::vector<std::uint8_t> shared(length);
  if (EVP_PKEY_derive(context.get(), shared.data(), &length) != 1) return std::nullopt;
  qv::SecretBytes result(std::span<const std::uint8_t>(shared.data(), length));
  OPENSSL_cleanse(shared.data(), shared.size());
  return result;
}

std::optional<qv::Bytes> derSignature(ByteView raw) {
  if (raw.size() != signatureLength) return std::nullopt;
  Signature signature(ECDSA_SIG_new());
  BigNumber r(BN_bin2bn(raw.data(), 32, nullptr));
  BigNumber s(BN_bin2bn(raw.data() + 32, 32, nullptr));
  if (!signature || !r || !s) return std::nullopt;
  if (ECDSA_SIG_set0(signature.get(), r.get(), s.get()) != 1) return std::nullopt;
  r.release();
  s.release();
  const int length = i2d_ECDSA_SIG(signature.get(), nullptr);
  if (length <= 0) return std::nullopt;
  std::vector<std::uint8_t> der(static_cast<std::size_t>(length));
  auto* cursor = der.data();
  if (i2d_ECDSA_SIG(signature.get(), &cursor) != length) return std::nullopt;
  return qv::Bytes(std::move(der));
}

std::optional<qv::Bytes> rawSignature(ByteView der) {
  const auto* cursor = der.data();
  Signature signature(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der.size())));
  if (!signature || cursor != der.data() + der.size()) return std::nullopt;
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  ECDSA_SIG_get0(signature.get(), &r, &s);
  std::vector<std::uint8_t> raw(signatureLength);
  if (BN_bn2binpad(r, raw.data(), 32) != 32 || BN_bn2binpad(s, raw.data() + 32, 32) != 32)
    return std::nullopt;
  return qv::Bytes(std::move(raw));
}

std::optional<qv::SecretBytes> privateKeyDer(ByteView scalar) {
  auto key = privateKey(scalar);
  if (!key) return std::nullopt;
  Pkcs8 info(EVP_PKEY2PKCS8(key.get()));
  if (!info) return std::nullopt;
  unsigned char* der = nullptr;
  const int length = i2d_PKCS8_PRIV_KEY_INFO(info.get(), &der);
  if (length <= 0) return std::nullopt;
  qv::SecretBytes result(std::span<const std::uint8_t>(der, static_cast<std::size_t>(length)));
  OPENSSL_clear_free(der, static_cast<std::size_t>(length));
  return result;
}

}  // namespace qv::security::crypto
