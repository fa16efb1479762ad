// The cryptographic primitives of the security module, over OpenSSL's libcrypto: digests, MACs, key
// derivation, authenticated encryption and P-256 keys in the fixed byte forms the protocol uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/Bytes.h"

namespace qv::security::crypto {

using ByteView = std::span<const std::uint8_t>;

inline ByteView viewOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline constexpr std::size_t publicKeyLength = 65;
inline constexpr std::size_t signatureLength = 64;
inline constexpr std::size_t scalarLength = 32;
inline constexpr std::size_t gcmNonceLength = 12;
inline constexpr std::size_t gcmTagLength = 16;

// Does the work of OpenSSL's first use: reading its configuration, starting its default provider and
// listing the names of its algorithms (2 to 4 ms). Called on a thread of its own early in a start, it
// spares whoever comes first to use the library that wait; any later call returns at once.
void prepare();

qv::Bytes sha256(ByteView message);
qv::Bytes hmacSha256(ByteView key, ByteView message);
// HKDF-SHA256 (RFC 5869); none only when the library refuses the request (a length beyond 255 blocks).
std::optional<qv::SecretBytes> hkdfSha256(ByteView inputKey, ByteView salt, ByteView info,
                                          std::size_t length);

// AES-256-GCM with a 12-byte nonce: the ciphertext followed by the 16-byte tag.
std::optional<qv::Bytes> aesGcmSeal(ByteView key, ByteView nonce, ByteView plaintext,
                                    ByteView additionalData = {});
// None when the input is shorter than a tag or does not authenticate.
std::optional<qv::Bytes> aesGcmOpen(ByteView key, ByteView nonce, ByteView ciphertextAndTag,
                                    ByteView additionalData = {});

// Appends the block as its length (32-bit big-endian) followed by its bytes: how several byte strings
// are hashed or authenticated together. The caller keeps blocks below 4 GiB.
void appendLengthPrefixed(std::vector<std::uint8_t>& out, ByteView block);

// Zeroes memory that held a secret, in a way the compiler cannot drop.
void wipe(std::span<std::uint8_t> bytes);
inline void wipe(std::string& text) {
  wipe({reinterpret_cast<std::uint8_t*>(text.data()), text.size()});
}
inline void wipe(std::vector<std::uint8_t>& bytes) {
  wipe(std::span<std::uint8_t>(bytes));
}

// Equal lengths and equal bytes, in time that depends on the length alone.
bool constantTimeEqual(ByteView a, ByteView b);

// A fresh P-256 private scalar (32 bytes, within the curve's order).
qv::SecretBytes generateScalar();
// The 65-byte uncompressed public key of a scalar; none for a scalar that is not a valid private key.
std::optional<qv::Bytes> publicKeyOf(ByteView scalar);
// True for exactly 65 bytes starting 0x04 that name a point on P-256.
bool isPublicKey(ByteView publicKey);
// ECDSA P-256 over SHA-256 of the message, raw r‖s form.
std::optional<qv::Bytes> sign(ByteView scalar, ByteView message);
// False for a key or signature that does not parse.
bool verify(ByteView publicKey, ByteView message, ByteView rawSignature);
// Ed25519 (RFC 8032) with a raw 32-byte public key and a 64-byte signature: the form the publisher
// signs its manifest and update bundles in.
inline constexpr std::size_t ed25519PublicKeyLength = 32;
inline constexpr std::size_t ed25519SignatureLength = 64;
bool isEd25519PublicKey(ByteView publicKey);
// False for a key or signature of another form.
bool verifyEd25519(ByteView publicKey, ByteView message, ByteView signature);

// The 32-byte X coordinate of the shared point; none when the agreement fails.
std::optional<qv::SecretBytes> agree(ByteView scalar, ByteView peerPublicKey);

// The raw r‖s signature as a DER ECDSA-Sig-Value, and back.
std::optional<qv::Bytes> derSignature(ByteView rawSignature);
std::optional<qv::Bytes> rawSignature(ByteView derSignature);
// The private key as PKCS#8 DER, the form TLS libraries import.
std::optional<qv::SecretBytes> privateKeyDer(ByteView scalar);

}  // namespace qv::security::crypto
