// What every CI payload fuzz target checks: a decoding either succeeds or fails as a malformed answer
// naming where it failed, and never crashes.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/Bytes.h"
#include "domain/CIProviderFailure.h"

namespace qv::fuzz {

// Aborts when `decode(body)` fails any other way than malformedResponse.
template <class Decode>
void expectDecodedOrMalformed(Decode decode, const qv::Bytes& body) {
  const auto decoded = decode(body);
  if (!decoded && !std::holds_alternative<qv::domain::CIProviderFailureCase::malformedResponse>(decoded.error()))
    std::abort();
}

inline qv::Bytes bodyOf(const std::uint8_t* data, std::size_t size) {
  return qv::Bytes(std::vector<std::uint8_t>(data, data + size));
}

}  // namespace qv::fuzz
