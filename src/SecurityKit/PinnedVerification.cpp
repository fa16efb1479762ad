// Reading the leaf key of a DER certificate and comparing it with pinned keys in constant time.
#include "SecurityKit/PinnedVerification.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>

#include "SecurityKit/Crypto.h"

namespace qv::security {

std::optional<qv::Bytes> PinnedVerification::publicKey(ByteView certificateDer) {
  if (certificateDer.empty()) return std::nullopt;
  const unsigned char* cursor = certificateDer.data();
  std::unique_ptr<X509, decltype(&X509_free)> certificate(
      d2i_X509(nullptr, &cursor, static_cast<long>(certificateDer.size())), X509_free);
  if (!certificate) return std::nullopt;
  EVP_PKEY* key = X509_get0_pubkey(certificate.get());
  if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_EC) return std::nullopt;
  char group[32] = {};
  std::size_t groupLength = 0;
  if (EVP_PKEY_get_group_name(key, group, sizeof group, &groupLength) != 1 || std::strcmp(group, "prime256v1") != 0)
    return std::nullopt;
  std::vector<std::uint8_t> point(crypto::publicKeyLength + 1);
  std::size_t length = 0;
  if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(), &length) != 1)
    return std::nullopt;
  if (length != crypto::publicKeyLength || point[0] != 0x04) return std::nullopt;
  point.resize(length);
  return qv::Bytes(std::move(point));
}

PinnedVerdict PinnedVerification::verify(const std::vector<qv::Bytes>& chain, ByteView pinnedSigningKey) {
  if (chain.empty()) return PinnedVerdict::emptyChain;
  const auto leafKey = publicKey(chain.front().span());
  if (!leafKey) return PinnedVerdict::malformedCertificate;
  return constantTimeEqual(leafKey->span(), pinnedSigningKey) ? PinnedVerdict::matched : PinnedVerdict::keyMismatch;
}

PinnedMatch PinnedVerification::match(const std::vector<qv::Bytes>& chain, const std::vector<qv::Bytes>& acceptedKeys) {
  if (chain.empty()) return {PinnedVerdict::emptyChain, std::nullopt};
  auto leafKey = publicKey(chain.front().span());
  if (!leafKey) return {PinnedVerdict::malformedCertificate, std::nullopt};
  for (const auto& accepted : acceptedKeys)
    if (accepted.size() == leafKey->size() && constantTimeEqual(accepted.span(), leafKey->span()))
      return {PinnedVerdict::matched, std::move(leafKey)};
  return {PinnedVerdict::keyMismatch, std::move(leafKey)};
}

bool PinnedVerification::constantTimeEqual(ByteView a, ByteView b) { return crypto::constantTimeEqual(a, b); }

}  // namespace qv::security
