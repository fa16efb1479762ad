// Ed25519 key pairs made afresh for each test run, in the role of the publisher's signing keys.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/Bytes.h"

namespace qv::test {

class TestSigningKey {
 public:
  TestSigningKey();
  ~TestSigningKey();
  TestSigningKey(TestSigningKey&&) noexcept;
  TestSigningKey& operator=(TestSigningKey&&) noexcept;

  // The raw 32-byte public key, and its standard base64 as a deployment file names it.
  const Bytes& publicKey() const { return publicKey_; }
  std::string publicKeyBase64() const;
  // The 64-byte signature.
  Bytes sign(std::span<const std::uint8_t> message) const;
  Bytes sign(std::string_view message) const;

 private:
  struct Pair;
  std::unique_ptr<Pair> pair_;
  Bytes publicKey_;
};

}  // namespace qv::test
