// What the relay tests share: the token a test binds with.
#pragma once

#include <cstdint>
#include <vector>

#include "TransportKit/paths/RelayPacket.h"

namespace qv::transport::testing {

// A relay token of sixteen `fill` bytes.
inline RelayToken token(std::uint8_t fill = 0x5A) {
  return *RelayToken::make(qv::Bytes(std::vector<std::uint8_t>(16, fill)));
}

}  // namespace qv::transport::testing
