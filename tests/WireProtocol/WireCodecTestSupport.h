// What the codec tests share: one payload codec and a value read from JSON text with it.
#pragma once

#include <expected>
#include <string_view>

#include "WireProtocol/WireCodec.h"

namespace qv::wire::testing {

inline const WireCodec codec;

template <class T>
std::expected<T, WireCodecFailure> decodeText(std::string_view json) {
  return codec.decode<T>(qv::Bytes::fromText(json));
}

}  // namespace qv::wire::testing
